/*
 * Node turns discovery entries into acquisition devices and their endpoints, then answers
 * inventory questions about them. InitConfiguration must run before Start, because it declares the
 * BLE driver keys and node-wide endpoint keys that NewDevice and BuildEndpointSettings read. Start
 * calls InitDevices, which reuses the device with the entry's type and id or creates one through
 * NewDevice, then adds the entry's endpoint to it. Stats and the lookups only read devices_, and
 * Close, also run by the destructor, closes each device.
 */
#include "agent/components/node/node.h"

#include <nlohmann/json.hpp>

#include "agent/components/collector/acquisition/ble/ble_device.h"
#include "agent/components/collector/acquisition/fs/fs_device.h"
#include "agent/components/node/endpoint_settings.h"
#include "agent/pubsub/message_json.h"
#include "agent/utils/keys.h"
#include "libs/json_fields/write.h"
#include "libtyvo/binding/binding.h"

namespace tyvo::node {

using acquisition::Device;

Node::Node(std::shared_ptr<discovery::Discovery> discovery, std::string node_id, NodeOptions options)
    : discovery_(std::move(discovery)),
      options_(options),
      log_(logging::NewContextLogger("node")),
      kill_(std::make_shared<application::KillQueue>()),
      node_id_(std::move(node_id)) {}

Node::~Node() { Close(); }

std::shared_ptr<Node> NewNode(std::shared_ptr<discovery::Discovery> discovery, std::string node_id) {
  return std::make_shared<Node>(std::move(discovery), std::move(node_id));
}

void Node::InitConfiguration(const config::Config& root) {
  const std::string ble = utils::K("driver", "ble");
  cfg_.BLEMaxConnections =
      root.V(utils::K(ble, "max_connections")).Default(5).Usage("maximum BLE connections per adapter").Int();
  cfg_.BLECtrlCmdTimeout = root.V(utils::K(ble, "ctrlcmd_timeout"))
                               .Default(std::chrono::seconds(30))
                               .Usage("timeout for control commands")
                               .Duration();
  cfg_.BLESampleCmdTimeout = root.V(utils::K(ble, "samplecmd_timeout"))
                                 .Default(std::chrono::seconds(270))
                                 .Usage("timeout for get sample commands")
                                 .Duration();
  cfg_.statusUpdateInterval = root.V("node.status.update_interval")
                                  .Default(std::chrono::seconds(300))
                                  .Usage("interval for node status updates")
                                  .Duration();
  cfg_.Version = root.V("node.version").String();
  cfg_.OsVersion = root.V("node.os_version").String();
  cfg_.ID = node_id_;
  endpoint_cfg_ = acquisition::InitEndpointConfig(root);
}

Error Node::Start(clients::Clients&) {
  launch_time_ = timestamp::Timestamp::Now();
  binding::InitLogger();
  return InitDevices();
}

Error Node::InitDevices() {
  auto addresses = discovery_->Addresses();
  if (!addresses.ok()) return addresses.error();
  for (const discovery::Address& entry : addresses.value()) {
    // A device is keyed by type and id together, so entries with the same adapter index share one
    // device, in first-seen order.
    bool exists = std::any_of(devices_.begin(), devices_.end(), [&](const std::shared_ptr<Device>& d) {
      return d->Type() == entry.Type && d->ID() == entry.DeviceID;
    });
    if (!exists) {
      auto device = NewDevice(entry);
      // The first entry that cannot be served stops Start; devices already made stay in devices_
      // for Close to close.
      if (!device.ok()) return device.error();
      devices_.push_back(std::move(device).value());
    }
    // Exactly one device matches here: the one found above or the one just added.
    for (const std::shared_ptr<Device>& device : devices_) {
      if (device->ID() != entry.DeviceID || device->Type() != entry.Type) continue;
      // Settings are built per entry, so each endpoint gets its own device configuration over the
      // same node-wide values.
      acquisition::PerEpCFG settings = BuildEndpointSettings(entry.DeviceCfg, endpoint_cfg_, log_);
      Error error = device->NewEndpoint(entry.EndpointNum, entry.Address, entry.Tags, endpoint_cfg_, settings);
      if (!error.ok()) return error;
    }
  }
  return Error();
}

Result<std::shared_ptr<Device>> Node::NewDevice(const discovery::Address& entry) {
  if (entry.Type == acquisition::kDeviceTypeBle) {
    acquisition::ble::BLEDeviceCfg cfg;
    cfg.CtrlCmdTimeout = cfg_.BLECtrlCmdTimeout.Get();
    cfg.SampleCmdTimeout = cfg_.BLESampleCmdTimeout.Get();
    cfg.MaxConnections = static_cast<std::uint8_t>(cfg_.BLEMaxConnections.Get());
    cfg.ReadyPollInterval = options_.ble_ready_poll_interval;
    // The discovery device id is the adapter index; the tests show id 2 opening hci2.
    auto device = acquisition::ble::NewBLEDevice(static_cast<std::uint8_t>(entry.DeviceID), cfg);
    if (!device.ok()) return device.error();
    return std::shared_ptr<Device>(std::move(device).value());
  }
  if (entry.Type == acquisition::kDeviceTypeFs) {
    return std::shared_ptr<Device>(std::make_shared<acquisition::fs::FSDevice>(entry.DeviceID, options_.fs));
  }
  // Type strings compare exactly, so "BLE" in upper case is rejected.
  return Error(Format("%s is an invalid device type", entry.Type));
}

Error Node::Close() {
  for (const std::shared_ptr<Device>& device : devices_) device->Close();
  return Error();
}

std::uint16_t Node::SamplingInterval() const {
  // The key is read again at each call, so a later change in the store shows here, clamped as the
  // node-wide keys are.
  return static_cast<std::uint16_t>(acquisition::GetUintConfig(endpoint_cfg_.SamplingInterval.Get(), 16).value);
}

Result<std::shared_ptr<Device>> Node::DeviceByEndpoint(const std::string& endpoint_id) const {
  for (const std::shared_ptr<Device>& device : devices_) {
    for (const auto& endpoint : device->Endpoints()) {
      // IDs compare exactly, so the lower-case form of a BLE address does not find its upper-case
      // endpoint ID.
      if (endpoint->ID() == endpoint_id) return device;
    }
  }
  return Error(Format("device not found for endpoint %s", endpoint_id));
}

std::string Node::Stats() const {
  nlohmann::ordered_json stats;
  stats["timestamp"] = timestamp::Timestamp::Now().Unix();
  stats["id"] = node_id_;
  stats["launch_time"] = launch_time_.Unix();
  // A default ordered_json stays null until push_back makes it an array.
  nlohmann::ordered_json endpoints;  // null without endpoints
  for (const std::shared_ptr<Device>& device : devices_) {
    for (const auto& endpoint : device->Endpoints()) endpoints.push_back(endpoint->Metrics());
  }
  stats["endpoints"] = std::move(endpoints);
  // JSON has no NaN: a temperature that is not a number fails the statistics, as it fails an
  // endpoint event, rather than going out as null.
  Error unfit = pubsub::CheckEncodable(stats);
  // When CheckEncodable fails, its error replaces the text and StrictText is skipped; both
  // failures end in the same log line.
  Result<std::string> text = unfit.ok() ? json::StrictText(stats) : Result<std::string>(unfit);
  if (!text.ok()) {
    log_.Error("cannot encode node stats: %s", text.error());
    return "{}";
  }
  return std::move(*text);
}

}  // namespace tyvo::node
