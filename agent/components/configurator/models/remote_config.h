// The remote configuration document through which the cloud changes the agent's settings, its
// sections, and the two bus messages that carry it to the configurator.
//
// Every setting is optional: absent (or JSON null) leaves the agent's setting unchanged, present
// sets it even to 0, false or "".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/components/configurator/models/device_config.h"
#include "agent/config/decode.h"
#include "agent/pubsub/message.h"
#include "libs/clients/cloudconfig/cloud_configuration.h"

namespace tyvo::configurator::models {

using cloudconfig::CloudConfiguration;

// One configured endpoint. The names are also its keys in the TOML table discovery.endpoints.
struct EndpointData {
  std::int32_t EndpointNum = 0;           // "endpointNum": unique within the list
  std::string Address;                    // "address": the BLE MAC address
  std::int32_t DeviceID = 0;              // "deviceId": the local radio; only 0 from the cloud
  std::string Type;                       // "deviceType": only "ble" from the cloud
  std::optional<DeviceConfig> DeviceCfg;  // "deviceConfig"

  friend bool operator==(const EndpointData&, const EndpointData&) = default;
};

// The value of the TOML table `discovery`.
struct EPStruct {
  std::optional<std::vector<EndpointData>> Endpoints;  // "endpoints"

  friend bool operator==(const EPStruct&, const EPStruct&) = default;
};

struct NaiveStrategyConfiguration {
  std::optional<std::int32_t> ParallelSlotsAmount;          // "parallelSlotsAmount"
  std::optional<std::int32_t> FreeSleepDurationSeconds;     // "freeSleepDurationSeconds"
  std::optional<std::int32_t> BackOffSleepDurationSeconds;  // "backOffSleepDurationSeconds"

  friend bool operator==(const NaiveStrategyConfiguration&, const NaiveStrategyConfiguration&) = default;
};

struct RandomStrategyConfiguration {
  std::optional<std::int32_t> ZeroSlotSeconds;  // "zeroSlotSeconds"
  std::optional<std::int32_t> EdgeSeconds;      // "edgeSeconds"
  std::optional<std::int32_t> MaxSlots;         // "maxSlots"
  std::optional<std::int32_t> ZeroSlots;        // "zeroSlots"
  std::optional<std::int32_t> ErrorSleepTime;   // "errorSleepTime", seconds

  friend bool operator==(const RandomStrategyConfiguration&, const RandomStrategyConfiguration&) = default;
};

struct SamplesUploadConfiguration {
  std::optional<bool> PackerToggle;          // "packerToggle"
  std::optional<bool> SampleUploaderToggle;  // "sampleUploaderToggle"

  friend bool operator==(const SamplesUploadConfiguration&, const SamplesUploadConfiguration&) = default;
};

struct ScannerConfig {
  std::optional<bool> ScanToggle;                        // "scanToggle"
  std::optional<bool> RoundHourScanToggle;               // "roundHourScanToggle"
  std::optional<bool> ScanWhileConsumption;              // "scanWhileConsumption"
  std::optional<bool> ScanWhileRoundHourConsumption;     // "scanWhileRoundHourConsumption"
  std::optional<std::int32_t> AdapterIndex;              // "adapterIndex"
  std::optional<std::int32_t> ScanIntervalSeconds;       // "scanIntervalSeconds"
  std::optional<std::string> RollingTimeWindowDuration;  // "rollingTimeWindowDuration", a duration text

  friend bool operator==(const ScannerConfig&, const ScannerConfig&) = default;
};

struct ClientsConfiguration {
  std::optional<std::string> IotMqttBroker;              // "iotMqttBroker"
  std::optional<std::string> OtaDistributionChannel;     // "otaDistributionChannel"
  std::optional<std::int32_t> OtaMaxDelay;               // "otaMaxDelay", seconds
  std::optional<bool> CloudConfigToggle;                 // "cloudConfigToggle"
  std::optional<std::int32_t> CloudConfigInterval;       // "cloudConfigInterval", seconds
  std::optional<std::int32_t> CloudConfigRandomization;  // "cloudConfigRandomization", seconds

  friend bool operator==(const ClientsConfiguration&, const ClientsConfiguration&) = default;
};

struct DnsCheckConfiguration {
  std::optional<std::vector<std::string>> Domains;     // "domains": "host:port" each
  std::optional<std::int32_t> CheckAndUploadInterval;  // "checkAndUploadInterval", seconds
  std::optional<std::int32_t> MaxResolvedIPs;          // "maxResolvedIPs"
  std::optional<bool> Toggle;                          // "toggle"

  friend bool operator==(const DnsCheckConfiguration&, const DnsCheckConfiguration&) = default;
};

// The fields of the document, shared by the bus message below.
struct ConfigurationDocument {
  // The section types are named in full: the members carry the same names.
  std::optional<std::vector<EndpointData>> Endpoints;                              // "endpoints"
  std::optional<models::NaiveStrategyConfiguration> NaiveStrategyConfiguration;    // "naiveStrategyConf"
  std::optional<models::RandomStrategyConfiguration> RandomStrategyConfiguration;  // "randomStrategyConf"
  std::optional<models::SamplesUploadConfiguration> SamplesUploadConfiguration;    // "samplesUploadConf"
  std::optional<models::ScannerConfig> ScannerConfig;                              // "scannerConf"
  std::int32_t ConfigAPIVersion = 0;                                               // "configApiVersion"
  std::int64_t ConfigVersion = 0;                                                  // "configVersion"
  std::optional<models::ClientsConfiguration> ClientsConfiguration;                // "clientsConfiguration"
  std::optional<CloudConfiguration> CloudConfig;  // "cloudConfiguration": decoded, never applied from here
  std::optional<models::DnsCheckConfiguration> DnsCheckConfiguration;  // "dnsCheckConfiguration"

  friend bool operator==(const ConfigurationDocument&, const ConfigurationDocument&) = default;
};

// Bus type 7: a remote configuration document, from the broker.
struct ConfigurationData final : ConfigurationDocument, pubsub::Message {
  ConfigurationData() = default;
  explicit ConfigurationData(ConfigurationDocument document) : ConfigurationDocument(std::move(document)) {}

  std::string String() const override { return "configuration data message"; }
  pubsub::MessageType Type() const override { return pubsub::message_type::kConfigurationData; }
};

// Bus type 8: the configuration service's answer, handed to the configurator directly.
struct CloudConfigurationData final : pubsub::Message {
  std::optional<CloudConfiguration> CloudConfig;  // "cloudConfiguration": absent when the fetch failed

  std::string String() const override { return "cloud configuration data message"; }
  pubsub::MessageType Type() const override { return pubsub::message_type::kCloudConfigurationData; }
};

// The version of reported twin properties; not part of the JSON form.
class AzureReportedTraits {
 public:
  friend bool operator==(const AzureReportedTraits&, const AzureReportedTraits&) = default;

 private:
  [[maybe_unused]] std::int32_t version = 0;
};

// The device twin an Azure IoT hub returns for the node.
struct AzureTwinProperties {
  std::optional<ConfigurationDocument> Desired;  // "desired": read as a remote configuration document
  std::optional<AzureReportedTraits> Reported;   // "reported": accepted and ignored
};

// Validation: first failure decides the message. Absent records are valid where the callers
// may pass them absent; the two strategies are checked only when present.
Validation Validate(const NaiveStrategyConfiguration& config);
Validation Validate(const RandomStrategyConfiguration& config);
Validation Validate(const std::optional<SamplesUploadConfiguration>& config);
Validation Validate(const std::optional<ScannerConfig>& config);
Validation Validate(const std::optional<ClientsConfiguration>& config);
Validation Validate(const std::optional<DnsCheckConfiguration>& config);

// Field tables: the JSON names, also the keys of discovery.endpoints in the configuration file.
inline auto DecodeFields(EndpointData& e) {
  using config::Field;
  return std::tuple(Field{"endpointNum", e.EndpointNum}, Field{"address", e.Address}, Field{"deviceId", e.DeviceID},
                    Field{"deviceType", e.Type}, Field{"deviceConfig", e.DeviceCfg});
}
inline auto DecodeFields(EPStruct& s) { return std::tuple(config::Field{"endpoints", s.Endpoints}); }
// The same keys as tags of the record-to-map conversion, with the declared names.
inline auto StructFields(EndpointData& e) {
  using structs::Def;
  return std::tuple(Def{"EndpointNum", "endpointNum", e.EndpointNum}, Def{"Address", "address", e.Address},
                    Def{"DeviceID", "deviceId", e.DeviceID}, Def{"Type", "deviceType", e.Type},
                    Def{"DeviceCfg", "deviceConfig,omitempty", e.DeviceCfg});
}
inline auto StructFields(EPStruct& s) {
  return std::tuple(structs::Def{"Endpoints", "endpoints,omitempty", s.Endpoints});
}
inline auto DecodeFields(NaiveStrategyConfiguration& c) {
  using config::Field;
  return std::tuple(Field{"parallelSlotsAmount", c.ParallelSlotsAmount},
                    Field{"freeSleepDurationSeconds", c.FreeSleepDurationSeconds},
                    Field{"backOffSleepDurationSeconds", c.BackOffSleepDurationSeconds});
}
inline auto DecodeFields(RandomStrategyConfiguration& c) {
  using config::Field;
  return std::tuple(Field{"zeroSlotSeconds", c.ZeroSlotSeconds}, Field{"edgeSeconds", c.EdgeSeconds},
                    Field{"maxSlots", c.MaxSlots}, Field{"zeroSlots", c.ZeroSlots},
                    Field{"errorSleepTime", c.ErrorSleepTime});
}
inline auto DecodeFields(SamplesUploadConfiguration& c) {
  using config::Field;
  return std::tuple(Field{"packerToggle", c.PackerToggle}, Field{"sampleUploaderToggle", c.SampleUploaderToggle});
}
inline auto DecodeFields(ScannerConfig& c) {
  using config::Field;
  return std::tuple(Field{"scanToggle", c.ScanToggle}, Field{"roundHourScanToggle", c.RoundHourScanToggle},
                    Field{"scanWhileConsumption", c.ScanWhileConsumption},
                    Field{"scanWhileRoundHourConsumption", c.ScanWhileRoundHourConsumption},
                    Field{"adapterIndex", c.AdapterIndex}, Field{"scanIntervalSeconds", c.ScanIntervalSeconds},
                    Field{"rollingTimeWindowDuration", c.RollingTimeWindowDuration});
}
inline auto DecodeFields(ClientsConfiguration& c) {
  using config::Field;
  return std::tuple(Field{"iotMqttBroker", c.IotMqttBroker}, Field{"otaDistributionChannel", c.OtaDistributionChannel},
                    Field{"otaMaxDelay", c.OtaMaxDelay}, Field{"cloudConfigToggle", c.CloudConfigToggle},
                    Field{"cloudConfigInterval", c.CloudConfigInterval},
                    Field{"cloudConfigRandomization", c.CloudConfigRandomization});
}
inline auto DecodeFields(DnsCheckConfiguration& c) {
  using config::Field;
  return std::tuple(Field{"domains", c.Domains}, Field{"checkAndUploadInterval", c.CheckAndUploadInterval},
                    Field{"maxResolvedIPs", c.MaxResolvedIPs}, Field{"toggle", c.Toggle});
}
inline auto DecodeFields(ConfigurationDocument& d) {
  using config::Field;
  return std::tuple(Field{"endpoints", d.Endpoints}, Field{"naiveStrategyConf", d.NaiveStrategyConfiguration},
                    Field{"randomStrategyConf", d.RandomStrategyConfiguration},
                    Field{"samplesUploadConf", d.SamplesUploadConfiguration}, Field{"scannerConf", d.ScannerConfig},
                    Field{"configApiVersion", d.ConfigAPIVersion}, Field{"configVersion", d.ConfigVersion},
                    Field{"clientsConfiguration", d.ClientsConfiguration}, Field{"cloudConfiguration", d.CloudConfig},
                    Field{"dnsCheckConfiguration", d.DnsCheckConfiguration});
}
inline auto DecodeFields(CloudConfigurationData& d) {
  return std::tuple(config::Field{"cloudConfiguration", d.CloudConfig});
}
inline auto DecodeFields(AzureTwinProperties& t) {
  using config::Field;
  return std::tuple(Field{"desired", t.Desired}, Field{"reported", t.Reported});
}

}  // namespace tyvo::configurator::models
