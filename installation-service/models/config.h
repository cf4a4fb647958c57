// Config: the installation configuration document that the installer posts (not the agent's
// configuration view of the same name).
//
// JSON: every key is written, an absent optional record, text or list as null. When read, keys
// match fields without regard to ASCII case, unknown keys are ignored, null or a missing key
// leaves the field empty, and a value of the wrong kind is an error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::installation {

using Json = nlohmann::ordered_json;

struct WifiSettings {
  std::string Ssid;      // "ssid"
  std::string Password;  // "password"

  friend bool operator==(const WifiSettings&, const WifiSettings&) = default;
};

struct CellularSettings {
  std::string Apn;           // "apn"
  bool GsmHomeOnly = false;  // "homeOnlyMtu"

  friend bool operator==(const CellularSettings&, const CellularSettings&) = default;
};

struct SamplingSettings {
  std::uint64_t Frequency = 0;  // "frequency"
  std::uint64_t Duration = 0;   // "duration"
  std::uint64_t Interval = 0;   // "interval"
  std::uint64_t EPClock = 0;    // "epclock"

  friend bool operator==(const SamplingSettings&, const SamplingSettings&) = default;
};

// A cloud service's address and token: adapter, tracking and dispatcher settings.
struct ServiceSettings {
  std::string Url;    // "url"
  std::string Token;  // "token"

  friend bool operator==(const ServiceSettings&, const ServiceSettings&) = default;
};

struct OtaSettings {
  std::string Url;                  // "url"
  std::string Token;                // "token"
  std::string PollFrequency;        // "pollFrequency", a duration text such as 1h
  std::string DistributionChannel;  // "distributionChannel"

  friend bool operator==(const OtaSettings&, const OtaSettings&) = default;
};

struct IotMqttSettings {
  std::optional<std::string> BrokerUri;          // "brokerUri"
  std::optional<std::string> GoogleProjectId;    // "googleProjectId"
  std::optional<std::string> GoogleIotRegistry;  // "googleIotRegistry"

  friend bool operator==(const IotMqttSettings&, const IotMqttSettings&) = default;
};

struct IotServiceSettings {
  std::optional<std::string> Url;  // "url"

  friend bool operator==(const IotServiceSettings&, const IotServiceSettings&) = default;
};

struct Config {
  std::string ConnectionMode;                                          // "connectionMode"
  installation::WifiSettings WifiSettings;                             // "wifiSettings"
  installation::CellularSettings CellularSettings;                     // "cellularSettings"
  std::optional<std::vector<std::string>> Endpoints;                   // "endpoints"
  std::string NodeId;                                                  // "nodeId"
  installation::SamplingSettings SamplingSettings;                     // "samplingSettings"
  ServiceSettings AdapterSettings;                                     // "adapterSettings"
  installation::OtaSettings OtaSettings;                               // "otaSettings"
  ServiceSettings TrackingSettings;                                    // "trackingSettings"
  ServiceSettings IotDispatcherSettings;                               // "iotDispatcherSettings"
  std::optional<installation::IotMqttSettings> IotMqttSettings;        // "iotMqttSettings"
  std::optional<installation::IotServiceSettings> IotServiceSettings;  // "iotServiceSettings"

  // Decodes one JSON value (an object, or null for an empty configuration).
  static Result<Config> Decode(const Json& json);
  Json Encode() const;

  // Ok when the configuration can be set up; else an error saying what is wrong.
  Error Validate() const;

  // The record with its field names, "{ConnectionMode:wifi WifiSettings:{Ssid:x Password:} ...}",
  // with the Wi-Fi password and the four tokens printed empty.
  std::string String() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// The connection modes, matched exactly.
bool IsConnectionMode(std::string_view mode);

}  // namespace tyvo::installation
