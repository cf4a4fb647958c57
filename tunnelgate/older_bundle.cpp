/*
 * Declares the "clients" keys when the bundle is built, then Init creates the dispatcher, storage,
 * OTA, tracking and MQTT clients in turn, refusing to go on at the first missing text setting. The
 * MQTT client subscribes to "config" and connects on its own thread. Each payload it delivers is
 * decoded, cut down to the older document form and published on the bus's node-events topic.
 * InitIotMqtt needs storage_ from the earlier steps for its publish queue. Close and the
 * destructor shut the MQTT client before joining its thread.
 */
#include "tunnelgate/older_bundle.h"

#include <utility>

#include "agent/components/configurator/models/remote_config_json.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/storage/file_store.h"

namespace tyvo::tunnelgate {

namespace {

// A text key is missing when it has no value from any source, or an empty one.
bool Missing(const config::StringVar& var) {
  // GetE gives the value together with whether any source set it, so an explicit empty string
  // counts as missing just like an unset key.
  auto [value, exists] = var.GetE();
  return !exists || value.empty();
}

// The older document had only the endpoints (without their device configuration), the two
// strategies and the versions; the rest of what the agent's decoder reads is dropped.
configurator::models::ConfigurationDocument OlderForm(configurator::models::ConfigurationDocument document) {
  // Starting from a default document leaves every field that is not copied below unset, for
  // example the scanner configuration.
  configurator::models::ConfigurationDocument older;
  older.Endpoints = std::move(document.Endpoints);
  if (older.Endpoints) {
    // Endpoints are kept, but each endpoint's device configuration is removed.
    for (auto& endpoint : *older.Endpoints) endpoint.DeviceCfg.reset();
  }
  older.NaiveStrategyConfiguration = document.NaiveStrategyConfiguration;
  older.RandomStrategyConfiguration = document.RandomStrategyConfiguration;
  older.ConfigAPIVersion = document.ConfigAPIVersion;
  older.ConfigVersion = document.ConfigVersion;
  return older;
}

}  // namespace

OlderBundle::OlderBundle(const config::Config& root, std::string node_id, const std::string& executable_folder,
                         mqtt::ClientTimings mqtt_timings)
    : root_(root),
      node_id_(std::move(node_id)),
      vars_(DeclareServicesKeys(root.WithKeySuffix("clients"), executable_folder)),
      mqtt_timings_(mqtt_timings),
      log_(logging::NewContextLogger("config_manager")),
      pubsub_(pubsub::New()) {}

OlderBundle::~OlderBundle() {
  // Close comes before join because the thread runs the client's Connect until Close.
  if (mqtt_) mqtt_->Close();
  if (mqtt_task_.joinable()) mqtt_task_.join();
}

Error OlderBundle::Init() {
  // The checks run in the same order as the clients are built, so the first missing key decides
  // the error text.
  if (Missing(vars_.dispatcher.url)) return Error("unable to start iot dispatcher client: url is missing");
  if (Missing(vars_.dispatcher.token)) return Error("unable to start iot dispatcher client: token is missing");
  dispatcher_ = std::make_shared<dispatcher::IotDispatcherClient>(
      vars_.dispatcher.url.Get(), vars_.dispatcher.token.Get(), vars_.dispatcher_upload_timeout.Get());

  if (Missing(vars_.bolt_path)) return Error("unable to start storage: missing path");
  Result<std::shared_ptr<storage::Storage>> store = storage::NewFileStoreStorage(vars_.bolt_path.Get());
  if (!store.ok()) return Error(Format("unable to start storage: %s", store.error()));
  storage_ = *store;

  if (Missing(vars_.ota_url)) return Error("unable to start ota client: ota url is missing");
  if (Missing(vars_.ota_token)) return Error("unable to start ota client: ota token is missing");
  std::string channel = vars_.ota_distribution_channel.Get();
  // An empty distribution channel, even one set explicitly to "", falls back to "stable".
  ota_ = ota::IotOTAClient(vars_.ota_url.Get(), vars_.ota_token.Get(), channel.empty() ? "stable" : channel);

  if (Missing(vars_.tracking_url)) return Error("unable to start event tracking: tracking server url is missing");
  if (Missing(vars_.tracking_token)) return Error("unable to start event tracking: tracking auth token is missing");
  tracking_ = tracking::IotEventClient(vars_.tracking_url.Get(), vars_.tracking_token.Get());

  // MQTT is set up last, and a failure there leaves the clients already built in place.
  return InitIotMqtt();
}

Error OlderBundle::InitIotMqtt() {
  // The required MQTT keys are checked in this order. The first one that is missing or empty names
  // the error, for example "unable to start iot mqtt client: keys path is missing".
  const std::pair<const config::StringVar*, const char*> required[] = {
      {&vars_.mqtt_broker_uri, "broker uri is missing"},
      {&vars_.mqtt_google_project_location, "project location is missing"},
      {&vars_.mqtt_google_project_id, "project id is missing"},
      {&vars_.mqtt_google_iot_registry, "registry name is missing"},
      {&vars_.mqtt_keys_path, "keys path is missing"},
  };
  for (const auto& [var, what] : required) {
    if (Missing(*var)) return Error(Format("unable to start iot mqtt client: %s", what));
  }
  // storage_ is set by Init before this call, and the client's publish queue is taken from it.
  std::shared_ptr<storage::Queue> queue = storage_->GetQueue("mqttPublishEventsQueue");
  Result<std::shared_ptr<secrets::NodeSecret>> secret = secrets::NewSecreter(vars_.mqtt_keys_path.Get());
  if (!secret.ok()) return secret.error();

  auto options = std::make_shared<mqtt::GoogleClientOptions>();
  options->DeviceID = node_id_;
  options->RegistryID = vars_.mqtt_google_iot_registry.Get();
  options->ProjectID = vars_.mqtt_google_project_id.Get();
  options->ProjectLocation = vars_.mqtt_google_project_location.Get();
  options->BrokerURL = vars_.mqtt_broker_uri.Get();
  options->QueueStorage = queue;
  options->JWTSigner = (*secret)->GetJWTSigner();
  options->PublishInterval = vars_.mqtt_publish_interval.Get();
  Result<std::shared_ptr<mqtt::Client>> client = mqtt::NewMQTTClient(options, mqtt_timings_);
  if (!client.ok()) return client.error();
  mqtt::Subscription config_subscription;
  config_subscription.Topic = "config";
  // The handler captures this, so deliveries must stop before the bundle goes away; the destructor
  // closes the client and joins its thread first.
  config_subscription.Handler = [this](mqtt::PlatformClient&, const mqtt::ReceivedMessage& message) {
    OnConfiguration(message.payload);
  };
  if (Error error = (*client)->AddSubscription(std::move(config_subscription)); !error.ok()) return error;
  // mqtt_ is only set once the subscription has been added, so after any earlier failure Close and
  // the destructor skip the MQTT steps.
  mqtt_ = *client;
  // The thread holds its own copy of the shared pointer, so the client stays alive for as long as
  // Connect runs.
  mqtt_task_ = std::thread([client = mqtt_] { client->Connect(); });
  return {};
}

void OlderBundle::OnConfiguration(const std::string& payload) {
  logging::Logger log = logging::NewContextLogger("mqtt");
  // Arrival is logged before decoding, so a payload that cannot be decoded is still logged as
  // having arrived.
  log.Info("Configuration arrived from cloud %s", logging::Excerpt(payload));
  Result<configurator::models::ConfigurationData> data = configurator::models::DecodeConfigurationData(payload);
  if (!data.ok()) {
    log.Error("Failed unmarshal of mqtt config payload with error %s", data.error());
    return;
  }
  // The bus carries a shared ConfigurationData, and subscribers downcast it back to that type.
  auto message = std::make_shared<configurator::models::ConfigurationData>(OlderForm(std::move(*data)));
  if (Error error = pubsub_->Publish(pubsub::TopicNodeEvents, message); !error.ok()) {
    log.Error("%s", error);
  }
}

Error OlderBundle::Close() {
  std::string text;
  if (mqtt_) {
    Error error = mqtt_->Close();
    if (mqtt_task_.joinable()) mqtt_task_.join();
    // If both closes fail, the text reads "Failed closing mqtt with error A;Failed closing pubsub
    // with error B". If only the bus fails, the text starts with ";".
    if (!error.ok()) text = Format("Failed closing mqtt with error %s", error);
  }
  if (Error error = pubsub_->Close(); !error.ok()) text = Format("%s;Failed closing pubsub with error %s", text, error);
  return text.empty() ? Error() : Error(text);
}

}  // namespace tyvo::tunnelgate
