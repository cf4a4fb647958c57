// Address: one endpoint of the configured list, as the file's discovery.endpoints holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/components/configurator/models/device_config.h"
#include "agent/config/decode.h"

namespace tyvo::discovery {

struct Address {
  std::int32_t EndpointNum = 0;   // "endpointNum": the endpoint's number within the node
  std::string Address;            // "address": the BLE address, or the folder of an emulated endpoint
  std::int32_t DeviceID = 0;      // "deviceId": the adapter that serves it
  std::vector<std::string> Tags;  // never read from the file
  std::string Type;               // "deviceType": "ble" or "fs"
  std::optional<configurator::models::DeviceConfig> DeviceCfg;  // "deviceConfig": requested settings

  friend bool operator==(const struct Address&, const struct Address&) = default;
};

inline auto DecodeFields(struct Address& a) {
  using config::Field;
  return std::tuple(Field{"endpointNum", a.EndpointNum}, Field{"address", a.Address}, Field{"deviceId", a.DeviceID},
                    Field{"deviceType", a.Type}, Field{"deviceConfig", a.DeviceCfg});
}

}  // namespace tyvo::discovery
