// BLEDevice: one Bluetooth adapter of the node and the endpoints reached through it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/components/collector/acquisition/ble/ble_endpoint.h"
#include "agent/components/collector/acquisition/common/endpoint.h"
#include "libs/clients/logging/logger.h"
#include "libtyvo/binding/binding.h"

namespace tyvo::acquisition::ble {

class BLEDevice : public Device {
 public:
  ~BLEDevice() override;

  Error Close() override;
  std::vector<std::shared_ptr<Endpoint>> Endpoints() override;
  int ID() override;
  Error NewEndpoint(int num, const std::string& address, const std::vector<std::string>& tags, const EndpointCfg& cfg,
                    const PerEpCFG& ep_cfg) override;
  DeviceType Type() override { return DeviceType(kDeviceTypeBle); }

 private:
  friend Result<std::shared_ptr<BLEDevice>> NewBLEDevice(std::uint8_t, BLEDeviceCfg);
  BLEDevice(std::unique_ptr<binding::Adapter> adapter, std::uint8_t adapter_num, BLEDeviceCfg cfg);

  const std::unique_ptr<binding::Adapter> adapter_;
  const std::uint8_t adapter_num_;
  const BLEDeviceCfg cfg_;
  const logging::Logger log_;
  std::mutex mu_;  // guards endpoints_
  std::vector<std::shared_ptr<BLEEndpoint>> endpoints_;
};

// Opens adapter hci<adapter_num> allowing cfg.MaxConnections links at once; fails when the
// library gives no adapter.
Result<std::shared_ptr<BLEDevice>> NewBLEDevice(std::uint8_t adapter_num, BLEDeviceCfg cfg);

}  // namespace tyvo::acquisition::ble
