// The device configuration that the dispatcher keeps for a node, as the tunnel gate reads it.
//
// This is the tunnel gate's own record; the agent's remote configuration document has a record
// of the same name with other members. Decoding follows the dispatcher's loose JSON habits: keys
// match fields without regard to letter case, unknown keys are ignored, null leaves a field as
// it is, and only the first JSON value of a body is read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/components/configurator/models/device_config.h"
#include "libs/base/error.h"

namespace tyvo::tunnelgate {

using configurator::models::DeviceConfig;

struct EndpointConfiguration {
  std::int32_t EndpointNum = 0;           // "endpointNum"
  std::string Address;                    // "address"
  std::int32_t DeviceID = 0;              // "deviceId"
  std::string DeviceType;                 // "deviceType"
  std::optional<DeviceConfig> DeviceCfg;  // "deviceConfig"
};

struct Validation {
  bool ok = true;
  std::string message;
};

struct ConfigurationData {
  std::optional<std::vector<EndpointConfiguration>> Endpoints;  // "endpoints"
  std::int32_t ConfigAPIVersion = 0;                            // "configApiVersion"
  std::int64_t ConfigVersion = 0;                               // "configVersion"
  std::optional<bool> TincEnabled;                              // "tincEnabled"

  // Endpoint number to a copy of its entry; a later entry with the same number wins.
  std::map<std::int32_t, EndpointConfiguration> GetEndpointConfigMap() const;
  // Address to device configuration, for the entries of GetEndpointConfigMap that have one.
  std::map<std::string, DeviceConfig> GetEndpointDeviceConfigMap() const;
  // Same endpoints (number, address, device id and type, device configuration); the versions
  // and the tunnel flag are not compared.
  bool Equals(const ConfigurationData& other) const;
  Validation ValidateEndpointNumberUniqueness() const;
};

// Decodes the first JSON value of `body`. A JSON null leaves the record empty. A value of the
// wrong type, a number that does not fit its field or has a fraction where an integer belongs,
// and a body without any JSON value are errors.
Result<ConfigurationData> DecodeConfigurationData(std::string_view body);

}  // namespace tyvo::tunnelgate
