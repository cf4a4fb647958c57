#include "agent/components/discovery/toml_discovery.h"

#include <set>

#include "agent/components/discovery/hardware_address.h"
#include "libs/base/text.h"

namespace tyvo::discovery {

namespace {

using configurator::models::Validate;

// Drops the parts of the requested settings that do not validate, so that no bad setting ever
// reaches an endpoint.
void DropInvalidParts(configurator::models::DeviceConfig& config) {
  if (!Validate(config.Adxl362).ok) config.Adxl362.reset();
  if (!Validate(config.MotionDetection).ok) config.MotionDetection.reset();
  if (!Validate(config.Sampling).ok) config.Sampling.reset();
  if (config.WorkMode && !Validate(configurator::models::DeviceConfig{config.WorkMode, {}, {}, {}}).ok) {
    config.WorkMode.reset();
  }
}

}  // namespace

Result<std::vector<Address>> TomlDiscovery::Addresses() {
  std::vector<Address> addresses;
  Error error = root_.V("discovery.endpoints").Default(config::Value::Array{}).Unmarshal(addresses);
  if (!error.ok()) return error;
  std::set<std::string> seen;
  for (const Address& entry : addresses) {
    // An "fs" entry's address is the folder of an emulated endpoint, not a hardware address.
    if (entry.Type == "ble" && !IsHardwareAddress(entry.Address)) {
      return Error(Format("invalid endpoints file: malformed mac address: %s", entry.Address));
    }
    if (!seen.insert(entry.Address).second) {
      return Error("invalid endpoints configuration an endpoint is mentioned multiple times");
    }
  }
  for (Address& entry : addresses) {
    if (entry.DeviceCfg) DropInvalidParts(*entry.DeviceCfg);
  }
  return addresses;
}

}  // namespace tyvo::discovery
