/*
 * Builds a BLE device around a library adapter and keeps the endpoints created through it.
 * NewBLEDevice opens the adapter first and builds the device only on success, so a device never
 * exists without its adapter. NewEndpoint asks the adapter for a library endpoint by address and
 * wraps it in a BLEEndpoint that gets the adapter number and configuration. Close closes every
 * endpoint before the adapter.
 */
#include "agent/components/collector/acquisition/ble/ble_device.h"

#include <utility>

#include "libs/base/text.h"

namespace tyvo::acquisition::ble {

Result<std::shared_ptr<BLEDevice>> NewBLEDevice(std::uint8_t adapter_num, BLEDeviceCfg cfg) {
  auto adapter = binding::Adapter::NewAdapter(adapter_num, cfg.MaxConnections);
  if (!adapter.ok()) return adapter.error();
  // The constructor is private and reached through friendship, so the device is built with new
  // rather than make_shared.
  return std::shared_ptr<BLEDevice>(new BLEDevice(std::move(adapter).value(), adapter_num, cfg));
}

BLEDevice::BLEDevice(std::unique_ptr<binding::Adapter> adapter, std::uint8_t adapter_num, BLEDeviceCfg cfg)
    : adapter_(std::move(adapter)),
      adapter_num_(adapter_num),
      cfg_(cfg),
      log_(logging::NewContextLogger(Format("device %d", adapter_num))) {}

BLEDevice::~BLEDevice() { Close(); }

Error BLEDevice::Close() {
  // Endpoints() returns a copy taken under mu_, so the endpoints close without mu_ held.
  for (auto& endpoint : Endpoints()) endpoint->Close();
  adapter_->Close();
  return Error();
}

std::vector<std::shared_ptr<Endpoint>> BLEDevice::Endpoints() {
  std::lock_guard lock(mu_);
  return {endpoints_.begin(), endpoints_.end()};
}

int BLEDevice::ID() { return adapter_->ID(); }

Error BLEDevice::NewEndpoint(int num, const std::string& address, const std::vector<std::string>& tags,
                             const EndpointCfg& cfg, const PerEpCFG& ep_cfg) {
  auto handle = adapter_->NewEndpoint(address);
  if (!handle.ok()) return handle.error();
  auto endpoint =
      std::make_shared<BLEEndpoint>(num, DeviceInfo{adapter_num_, cfg_}, std::move(handle).value(), tags, cfg, ep_cfg);
  // Only the append is locked; a failed library call returns before this and adds nothing.
  std::lock_guard lock(mu_);
  endpoints_.push_back(std::move(endpoint));
  return Error();
}

}  // namespace tyvo::acquisition::ble
