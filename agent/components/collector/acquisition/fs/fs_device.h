// FSDevice: the source of emulated endpoints; an endpoint's address is its folder. Its
// endpoints share one clock task.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "agent/components/collector/acquisition/fs/fs_endpoint.h"

namespace tyvo::acquisition::fs {

class FSDevice : public Device {
 public:
  explicit FSDevice(int id, FSOptions options = {}) : id_(id), options_(options) {}
  ~FSDevice() override { Close(); }

  Error Close() override;
  std::vector<std::shared_ptr<Endpoint>> Endpoints() override;
  int ID() override { return id_; }
  // Tags and both configuration records are not used by emulated endpoints.
  Error NewEndpoint(int num, const std::string& address, const std::vector<std::string>& tags, const EndpointCfg& cfg,
                    const PerEpCFG& ep_cfg) override;
  DeviceType Type() override { return DeviceType(kDeviceTypeFs); }

 private:
  const int id_;
  const FSOptions options_;
  const std::shared_ptr<EndpointClock> clock_ = std::make_shared<EndpointClock>();
  std::mutex mu_;  // guards endpoints_
  std::vector<std::shared_ptr<FilesystemEndpoint>> endpoints_;
};

}  // namespace tyvo::acquisition::fs
