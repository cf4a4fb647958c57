// The configuration service's answer: the MQTT broker and cloud provider the node is to use.
// It is also the "cloudConfiguration" member of the remote configuration document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "libs/json_fields/json_fields.h"

namespace tyvo::cloudconfig {

inline constexpr char kProviderGoogle[] = "GCP";
inline constexpr char kProviderAzure[] = "Azure";

struct AzureConfig {
  std::optional<std::string> IotHubName;       // "iotHubName"
  std::optional<std::string> AzureApiVersion;  // "azureApiVersion"

  friend bool operator==(const AzureConfig&, const AzureConfig&) = default;
};

struct CloudConfiguration {
  std::optional<std::string> IotMqttBroker;  // "iotMqttBroker": the broker URL
  std::int64_t Version = 0;                  // "version"
  std::optional<std::string> CloudProvider;  // "cloudProvider": "GCP" or "Azure"
  std::optional<AzureConfig> Azure;          // "azureConfig"

  friend bool operator==(const CloudConfiguration&, const CloudConfiguration&) = default;
};

// Valid unless the version is negative ("cloud config version cannot be negative") or the
// provider is not one of "GCP" and "Azure", compared exactly ("unsupported cloud provider:
// [azure]"). The broker and the Azure settings are not looked at. An empty message when valid.
struct CloudConfigValidation {
  bool ok = true;
  std::string message;
};
CloudConfigValidation Validate(const std::optional<CloudConfiguration>& config);

// JSON field tables (libs/json_fields/json_fields.h).
inline auto DecodeFields(AzureConfig& c) {
  using tyvo::Field;
  return std::tuple(Field{"iotHubName", c.IotHubName}, Field{"azureApiVersion", c.AzureApiVersion});
}
inline auto DecodeFields(CloudConfiguration& c) {
  using tyvo::Field;
  return std::tuple(Field{"iotMqttBroker", c.IotMqttBroker}, Field{"version", c.Version},
                    Field{"cloudProvider", c.CloudProvider}, Field{"azureConfig", c.Azure});
}
// Written with version 0 left out, as every other empty member.
nlohmann::ordered_json ToJson(const CloudConfiguration& config);

}  // namespace tyvo::cloudconfig
