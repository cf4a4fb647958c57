// Node: the mandatory component that owns the node's acquisition hardware. At start it turns the
// configured endpoint list into devices (a Bluetooth adapter per adapter index, an emulation per
// "fs" device id) and their endpoints; afterwards it is the node's identity and inventory for the
// other components, which get it at construction and call it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/acquisition/fs/fs_endpoint.h"
#include "agent/components/discovery/toml_discovery.h"
#include "libs/clients/logging/logger.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::node {

struct NodeCfg {
  config::IntVar BLEMaxConnections;
  config::DurationVar BLECtrlCmdTimeout;
  config::DurationVar BLESampleCmdTimeout;
  config::StringVar Version;
  config::StringVar OsVersion;
  config::DurationVar statusUpdateInterval;  // declared for the configuration file; nothing reads it
  std::string ID;
};

// Timings of the devices the node makes; tests shorten them.
struct NodeOptions {
  acquisition::fs::FSOptions fs;
  Duration ble_ready_poll_interval = std::chrono::seconds(1);
};

class Node final : public application::Component, public application::Killer {
 public:
  Node(std::shared_ptr<discovery::Discovery> discovery, std::string node_id, NodeOptions options = {});
  ~Node() override;

  // Closes every device in order; their errors are ignored.
  Error Close() override;
  // The node id: the component goes by it.
  std::string ID() const override { return node_id_; }
  // Declares driver.ble.*, node.status.update_interval, node.version, node.os_version and the
  // node-wide endpoint keys.
  void InitConfiguration(const config::Config& root) override;
  // Records the launch time, quiets the endpoint library's console and creates the devices and
  // endpoints. Any discovery, device or endpoint failure is returned as it is.
  Error Start(clients::Clients& services) override;
  // Nothing in the agent sends on it.
  std::shared_ptr<application::KillQueue> KillChan() override { return kill_; }

  std::string Version() const { return cfg_.Version.Get(); }
  std::string OsVersion() const { return cfg_.OsVersion.Get(); }
  // endpoint.sampling.interval in seconds: 0 when it is no number, 65535 when it is too large.
  std::uint16_t SamplingInterval() const;
  std::int64_t LaunchTime() const { return launch_time_.Unix(); }
  // The first device, in order, with an endpoint whose ID is exactly `endpoint_id`.
  Result<std::shared_ptr<acquisition::Device>> DeviceByEndpoint(const std::string& endpoint_id) const;
  // Fixed once Start has returned.
  const std::vector<std::shared_ptr<acquisition::Device>>& Devices() const { return devices_; }

  // The JSON snapshot {"timestamp", "id", "launch_time", "endpoints"}; "{}" when it cannot be
  // encoded.
  std::string Stats() const;
  std::string String() const { return Stats(); }

 private:
  Error InitDevices();
  Result<std::shared_ptr<acquisition::Device>> NewDevice(const discovery::Address& entry);

  const std::shared_ptr<discovery::Discovery> discovery_;
  const NodeOptions options_;
  std::vector<std::shared_ptr<acquisition::Device>> devices_;
  NodeCfg cfg_;
  acquisition::EndpointCfg endpoint_cfg_;
  logging::Logger log_;
  std::shared_ptr<application::KillQueue> kill_;
  std::string node_id_;
  timestamp::Timestamp launch_time_;
};

std::shared_ptr<Node> NewNode(std::shared_ptr<discovery::Discovery> discovery, std::string node_id);

}  // namespace tyvo::node
