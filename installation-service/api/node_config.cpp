/*
 * Rewrites the agent's TOML file from the stored installation configuration. UpdateNodeConfig
 * reads the file into a tomledit document and loads the configuration from storage. SetKeys then
 * writes each setting under its dotted key. The document must serialize, a copy with its tokens
 * blanked is logged, and only then is the file written with mode 0600. A failing step is logged
 * and its error returned, and a failure before the write leaves the file untouched.
 */
#include "installation-service/api/node_config.h"

#include "installation-service/api/stored_config.h"
#include "installation-service/utils/tools.h"
#include "libs/tomledit/document.h"

namespace tyvo::installation {

namespace {

using tomledit::Value;

// Gives {endpoints = [...]} with one table per address, whose endpointNum is its index from 0,
// deviceId is 0 and deviceType is "ble". Two addresses give endpointNum 0 and 1, and absent
// endpoints give an empty array.
Value EndpointTables(const std::optional<std::vector<std::string>>& endpoints) {
  Value::Array tables;
  if (endpoints) {
    for (std::size_t i = 0; i < endpoints->size(); ++i) {
      // Filled one key at a time: gcc 12 warns wrongly about a list of variant pairs.
      Value::Table table;
      table.emplace("endpointNum", Value(static_cast<std::int64_t>(i)));
      table.emplace("address", Value((*endpoints)[i]));
      table.emplace("deviceId", Value(0));
      table.emplace("deviceType", Value("ble"));
      tables.emplace_back(std::move(table));
    }
  }
  Value::Table discovery;
  discovery.emplace("endpoints", Value(std::move(tables)));
  return Value(std::move(discovery));
}

Error SetKeys(tomledit::Document& document, const Config& config, const std::string& prefix) {
  // Keys are set in this order and the first Set error stops the loop. The document is then not
  // written, so partly set keys never reach the file.
  std::vector<std::pair<std::string, Value>> keys;
  keys.emplace_back("clients.adapter.url", config.AdapterSettings.Url);
  keys.emplace_back("clients.adapter.token", config.AdapterSettings.Token);
  keys.emplace_back("discovery", EndpointTables(config.Endpoints));
  keys.emplace_back("clients.ota.url", config.OtaSettings.Url);
  keys.emplace_back("clients.ota.token", config.OtaSettings.Token);
  keys.emplace_back("clients.ota.poll_frequency", config.OtaSettings.PollFrequency);
  keys.emplace_back("clients.ota.distribution_channel", config.OtaSettings.DistributionChannel);
  keys.emplace_back("clients.tracking.url", config.TrackingSettings.Url);
  keys.emplace_back("clients.tracking.token", config.TrackingSettings.Token);
  keys.emplace_back("clients.iot_dispatcher.url", config.IotDispatcherSettings.Url);
  keys.emplace_back("clients.iot_dispatcher.token", config.IotDispatcherSettings.Token);
  // The MQTT and IoT service keys are set only when present, so absent ones keep what the file
  // held. Every other key is always overwritten, with default values when nothing is stored.
  if (const auto& mqtt = config.IotMqttSettings) {
    if (mqtt->BrokerUri) keys.emplace_back("clients.iot_mqtt.broker_uri", *mqtt->BrokerUri);
    if (mqtt->GoogleProjectId) keys.emplace_back("clients.iot_mqtt.google_project_id", *mqtt->GoogleProjectId);
    if (mqtt->GoogleIotRegistry) keys.emplace_back("clients.iot_mqtt.google_iot_registry", *mqtt->GoogleIotRegistry);
  }
  if (config.IotServiceSettings && config.IotServiceSettings->Url) {
    keys.emplace_back("clients.iot_service.url", *config.IotServiceSettings->Url);
  }
  // The database path follows `prefix` just as the file's own path does.
  keys.emplace_back("clients.bolt.path", GetPath(prefix, kNodeDatabasePath));
  for (const auto& [key, value] : keys) {
    if (Error error = document.Set(key, value); !error.ok()) return error;
  }
  return Error();
}

// The text for the log line, with the four tokens empty.
std::string TextWithoutTokens(tomledit::Document document) {
  // The document is taken by value, so blanking the tokens leaves the caller's document as it is.
  // Set failures are ignored, and a failed ToText logs an empty text.
  for (const char* key :
       {"clients.adapter.token", "clients.ota.token", "clients.tracking.token", "clients.iot_dispatcher.token"}) {
    (void)document.Set(key, "");
  }
  Result<std::string> text = document.ToText();
  return text.ok() ? *text : "";
}

}  // namespace

Error UpdateNodeConfig(storage::Storage& store, const std::string& prefix, const logging::Logger& log) {
  std::string path = GetPath(prefix, kNodeConfigPath);
  Result<tomledit::Document> document = tomledit::Document::ReadFile(path);
  if (!document.ok()) {
    log.Info("unable to read sarn_node config file");
    return document.error();
  }
  Result<Config> config = GetInstallConfigFromStorage(store);
  if (!config.ok()) {
    log.Info("unable to fetch latest config from storage");
    return config.error();
  }
  if (Error error = SetKeys(*document, *config, prefix); !error.ok()) {
    log.Info("%s", error);
    return error;
  }
  // The text itself is not used further; this step makes an unserializable document fail before
  // logging and writing.
  Result<std::string> text = document->ToText();
  if (!text.ok()) {
    log.Info("unable to serialize ToTomlString");
    return text.error();
  }
  log.Info("toml string: %s", TextWithoutTokens(*document));
  if (Error error = tomledit::WriteFile(*document, path, 0600); !error.ok()) {
    log.Info("unable to write toml file");
    return error;
  }
  return Error();
}

}  // namespace tyvo::installation
