/*
 * Runs the node's MQTT connection for the one provider chosen from configuration.
 * InitConfiguration reads the clients.iot_mqtt keys and fills either Google or Azure client
 * options. Start completes those options with the storage queue and key material, builds the
 * client, adds the provider's subscriptions and starts three threads. The event task passes bus
 * publications on and emits periodic status checks, the publish worker handles non-persistent
 * publications, and a connect task opens the connection. Cloud configuration is decoded and
 * republished as ConfigurationData on the node-events topic, confirmed sample publications renew a
 * watchdog file, and Close stops the threads in an order that lets each finish.
 */
#include "agent/components/mqtt_manager/manager.h"

#include "agent/components/configurator/models/remote_config_json.h"
#include "agent/components/mqtt_manager/watchdog_file.h"
#include "agent/config/build_settings.h"
#include "agent/config/shared_defaults.h"

namespace tyvo::mqtt_manager {

namespace {

constexpr char kPublishQueue[] = "mqttPublishEventsQueue";
constexpr char kTwinRequestId[] = "twinProperties";
// The last segment of "events/samples": publications of samples renew the watchdog file.
constexpr char kWatchdogWord[] = "samples";

// The status of a twin answer, from its topic "$iothub/twin/res/<status>/?$rid=...".
int TwinStatus(const std::string& topic) {
  // Traced: in "$iothub/twin/res/200/?$rid=twinProperties" the offset points at "/res/", +5 skips
  // it, and atoi reads 200, stopping at the next '/'.
  std::size_t at = topic.find("/res/");
  // A topic without "/res/" gives 0, which the twin handler treats like any status other than 200.
  if (at == std::string::npos) return 0;
  return std::atoi(topic.c_str() + at + 5);
}

}  // namespace

Manager::Manager(std::function<std::string()> node_id, ManagerOptions options)
    : node_id_(std::move(node_id)),
      options_(std::move(options)),
      log_(logging::NewContextLogger("mqttManager")),
      eventsChannel_(std::make_shared<pubsub::MessageQueue>()) {}

Manager::~Manager() { Close(); }

void Manager::InitConfiguration(const config::Config& root) {
  config::Config keys = root.WithKeySuffix("clients.iot_mqtt");
  std::string broker = keys.V("broker_uri")
                           .Default(config::defaults::kMqttBrokerUri)
                           .Usage("google iot-core broker uri for mqtt")
                           .String()
                           .Get();
  std::string location =
      keys.V("google_project_location").Default("us-central1").Usage("google iot-core region location").String().Get();
  std::string project = keys.V("google_project_id")
                            .Default(std::string(config::build::kGoogleProjectId))
                            .Usage("google iot-core project id")
                            .String()
                            .Get();
  std::string registry = keys.V("google_iot_registry")
                             .Default("corvane")
                             .Usage("google iot-core registry / azure iot hub name")
                             .String()
                             .Get();
  Duration interval =
      keys.V("publish_interval").Default(Duration(2s)).Usage("daemon publish interval").Duration().Get();
  std::string api_version = keys.V("api_version").Default("2018-06-30").Usage("cloud api version").String().Get();
  std::string provider = keys.V("cloud_provider")
                             .Default(config::defaults::kCloudProvider)
                             .Usage("cloud provider (GCP | Azure)")
                             .String()
                             .Get();
  // Empty: the built-in roots.
  std::string root_ca_path =
      keys.V("azure_root_ca_path").Default("").Usage("azure iot hub root certificates file").String().Get();

  auto on_success = [this](const std::string& topic) { onPublishSuccess(topic); };
  // Only the exact string "Azure" selects Azure; any other value, "GCP" included, gets Google
  // options.
  azure_ = provider == "Azure";
  if (azure_) {
    azure_options_ = std::make_shared<mqtt::AzureClientOptions>();
    // node_id_ is called here, once, so the node's id must already be known when InitConfiguration
    // runs.
    azure_options_->DeviceID = node_id_();
    azure_options_->RegistryID = registry;
    azure_options_->BrokerURL = broker;
    azure_options_->APIVersion = api_version;
    azure_options_->PublishInterval = interval;
    // The callback captures this, so the manager has to outlive the client that calls it.
    azure_options_->OnPublishSuccessCB = on_success;
    azure_options_->RootCAFilePath = root_ca_path;
    azure_options_->PublishIntervalFloor = options_.publish_interval_floor;
  } else {
    google_ = std::make_shared<mqtt::GoogleClientOptions>();
    google_->DeviceID = node_id_();
    google_->RegistryID = registry;
    google_->ProjectID = project;
    google_->ProjectLocation = location;
    google_->BrokerURL = broker;
    google_->PublishInterval = interval;
    google_->OnPublishSuccessCB = on_success;
    google_->PublishIntervalFloor = options_.publish_interval_floor;
  }
}

// Both pointers are empty before InitConfiguration, so null is returned then.
std::shared_ptr<const mqtt::ClientOptions> Manager::getClientOptions() const {
  if (azure_) return azure_options_;
  return google_;
}

std::vector<mqtt::Subscription> Manager::getSubscriptions() {
  // Google config and Azure desired-property patches both go through configHandler.
  auto config = [this](mqtt::PlatformClient&, const mqtt::ReceivedMessage& m) { configHandler(m); };
  // Google subscribes only to "config", with no action after subscribing.
  if (!azure_) return {{config, "config", nullptr}};
  // For Azure, the "res/#" subscription carries retrieveTwinProperties as its post-subscription
  // action, so the twin is requested after each subscription, and the answer returns through
  // twinPropertiesHandler.
  return {{[this](mqtt::PlatformClient&, const mqtt::ReceivedMessage& m) { twinPropertiesHandler(m); }, "res/#",
           [this] { return retrieveTwinProperties(); }},
          {config, "PATCH/properties/desired/#", nullptr}};
}

Error Manager::Start(clients::Clients& services) {
  auto storage = services.Storage();
  auto secret = services.Secreter();
  // Checked before anything is built: no thread starts if either service is missing.
  if (!storage || !secret) return Error("mqtt manager needs storage and the node key folder");
  // The named storage queue lets the client keep persistent publications while the broker is
  // unreachable.
  std::shared_ptr<storage::Queue> queue = storage->GetQueue(kPublishQueue);

  std::shared_ptr<const mqtt::ClientOptions> client_options;
  if (azure_) {
    // Without its certificate the node could never connect, and the agent would end at every
    // start before the configurator gets to make one: make it here.
    Result<bool> exists = secret->CaExists();
    // If the existence check itself fails, no certificate is created.
    if (exists.ok() && !*exists) {
      log_.Info("node certificate missing, creating it");
      // A creation failure is only logged; the client is then built with whatever files exist.
      if (Error error = secret->CreateCaCertificate(); !error.ok()) {
        log_.Error("unable to create node certificate: %s", error.message());
      }
    }
    const secrets::NodeSecret::X509KeyPair files = secret->GetX509KeyPair();
    azure_options_->PrivateKeyFilePath = files.key_file;
    azure_options_->NodeCAFilePath = files.certificate_file;
    azure_options_->QueueStorage = queue;
    client_options = azure_options_;
  } else {
    google_->JWTSigner = secret->GetJWTSigner();
    google_->QueueStorage = queue;
    client_options = google_;
  }

  auto client = mqtt::NewMQTTClient(client_options, options_.timings);
  if (!client.ok()) return Error(Format("Failed initiating mqtt client with error %s", client.error().message()));
  for (mqtt::Subscription& subscription : getSubscriptions()) {
    if (Error error = (*client)->AddSubscription(std::move(subscription)); !error.ok()) {
      // The first failing subscription ends Start before the client is stored or any thread
      // starts.
      return Error(Format("Failed adding subscription to mqtt client with error %s", error.message()));
    }
  }
  // The client and bus are stored before the threads that use them are started.
  mqttClient_ = *client;
  pubsubInstance_ = services.Pubsub();

  eventTask_ = std::thread([this] { listenForEvents(); });
  publishWorker_ = std::thread([this] { runPublishWorker(); });
  // A failed subscription is only logged: Start still reports success, but no bus publications
  // reach the client.
  if (Error error = pubsubInstance_->Subscribe(pubsub::TopicMqttPublish, eventsChannel_); !error.ok()) {
    log_.Error("failed subscribing to pubsub iot events: %s", error.message());
  }
  // Connecting runs on its own thread with its own reference to the client, so Start returns
  // without waiting for the broker; status checks report the state in the meantime.
  connectTask_ = std::thread([client = mqttClient_] { client->Connect(); });
  return {};
}

void Manager::listenForEvents() {
  // Ticks follow a fixed schedule: with 50 ms they fall due at 50, 100, 150 ms from the start,
  // however long the messages in between took.
  auto next_tick = std::chrono::steady_clock::now() + options_.status_interval;
  for (;;) {
    auto received = eventsChannel_->ReceiveFor(next_tick - std::chrono::steady_clock::now());
    if (received) {
      const pubsub::MessagePtr& message = *received.value;
      // Null messages and messages of other types are skipped.
      if (message && message->Type() == pubsub::message_type::kMqttPublish) {
        handOver(std::static_pointer_cast<const pubsub::MqttPublishMessage>(message));
      }
      continue;
    }
    // Only a closed channel ends the task; Close depends on this to join it.
    if (received.closed) return;
    // Advanced before publishing, so the next wait measures from the scheduled tick.
    next_tick += options_.status_interval;
    pubsubInstance_->Publish(pubsub::TopicNodeEvents,
                             std::make_shared<pubsub::MqttStatusCheckMessage>(mqttClient_->IsConnectionOpen()));
  }
}

namespace {

mqtt::PublishMessage ToClientMessage(const pubsub::MqttPublishMessage& m) {
  return {m.Data, m.Topic, m.NewFlowTag, m.Persist, m.NoBaseTopic};
}

}  // namespace

void Manager::handOver(std::shared_ptr<const pubsub::MqttPublishMessage> message) {
  if (message->Persist) {
    // Queuing is a storage write of microseconds: done here, so the next bus message is taken
    // at once and the sender learns that its message is durably queued.
    Error error = mqttClient_->Publish(ToClientMessage(*message));
    if (!error.ok()) log_.Error("failed publishing iot mqtt to client: %s", error.message());
    // The sender's callback gets the client's result, ok or error, once Publish has returned.
    if (message->OnHandedOver) message->OnHandedOver(error);
    return;
  }
  // A zero wait means a full channel (1024 slots) rejects at once, so the event task never blocks
  // on the worker.
  if (!publishWork_.SendFor(message, 0ms)) {
    Error error("too many mqtt publications waiting");
    log_.Error("failed publishing iot mqtt to client: %s", error.message());
    if (message->OnHandedOver) message->OnHandedOver(error);
  }
}

void Manager::runPublishWorker() {
  // Receive yields nothing once publishWork_ is closed and drained, which ends the worker.
  while (auto message = publishWork_.Receive()) {
    Error error = mqttClient_->Publish(ToClientMessage(**message));
    if (!error.ok()) log_.Error("failed publishing iot mqtt to client: %s", error.message());
    if ((*message)->OnHandedOver) (*message)->OnHandedOver(error);
  }
}

void Manager::publishConfiguration(const configurator::models::ConfigurationDocument& document,
                                   const std::string& payload) {
  // The decoded document is copied into a new bus message.
  auto data = std::make_shared<configurator::models::ConfigurationData>(document);
  if (Error error = pubsubInstance_->Publish(pubsub::TopicNodeEvents, data); !error.ok()) {
    // Only an excerpt of the payload is logged, keeping large documents to one bounded line.
    log_.Error("failed publishing iot mqtt config: %s", logging::Excerpt(payload));
  }
}

void Manager::configHandler(const mqtt::ReceivedMessage& message) {
  log_.Info("Configuration arrived from cloud %s", logging::Excerpt(message.payload));
  auto data = configurator::models::DecodeConfigurationData(message.payload);
  if (!data.ok()) {
    log_.Error("Failed unmarshal of mqtt config payload with error %s", data.error().message());
    return;
  }
  publishConfiguration(*data, message.payload);
}

void Manager::twinPropertiesHandler(const mqtt::ReceivedMessage& message) {
  log_.Info("Initial Configuration arrived: %s", logging::Excerpt(message.payload));
  // Answers to other twin requests, errors and empty bodies carry no configuration.
  if (int status = TwinStatus(message.topic); status != 200 || message.payload.empty()) {
    log_.Warning("twin answer without configuration [topic=%s]", message.topic);
    return;
  }
  auto twin = configurator::models::DecodeAzureTwinProperties(message.payload);
  if (!twin.ok()) {
    log_.Error("Failed unmarshal of mqtt initial config payload with error %s", twin.error().message());
    return;
  }
  // A twin without desired properties publishes nothing.
  if (twin->Desired) publishConfiguration(*twin->Desired, message.payload);
}

Error Manager::retrieveTwinProperties() {
  log_.Info("retrieving initial configuration, request ID:[%s]", kTwinRequestId);
  mqtt::PublishMessage request;
  // Gives "$iothub/twin/GET/?$rid=twinProperties"; NoBaseTopic sends it under exactly that topic,
  // and the answer comes back on a "res/" topic.
  request.Topic = Format("$iothub/twin/GET/?$rid=%s", kTwinRequestId);
  request.NoBaseTopic = true;
  return mqttClient_->Publish(std::move(request));
}

void Manager::onPublishSuccess(const std::string& topic) {
  // A plain substring test: any topic containing "samples", such as "events/samples", renews the
  // file.
  if (topic.find(kWatchdogWord) == std::string::npos) return;
  // Success callbacks can overlap, so file renewals are serialised.
  std::lock_guard lock(resetWatchdogLock_);
  if (Error error = RenewWatchdogFile(options_.watchdog_path); !error.ok()) {
    log_.Error("unable to reset samples watchdog with error %s", error.message());
  }
}

Error Manager::Close() {
  {
    // closed_ under the lock makes Close run once; the destructor's call after an explicit Close
    // returns at once.
    std::lock_guard lock(closeMu_);
    if (closed_) return {};
    closed_ = true;
  }
  // The event task goes first, so handOver stops feeding the client and the worker.
  eventsChannel_->Close();
  if (eventTask_.joinable()) eventTask_.join();
  if (mqttClient_) {
    // Ends the connection and fails every publication still waiting for its answer.
    if (Error error = mqttClient_->Close(); !error.ok())
      log_.Warning("failed closing mqtt client: %s", error.message());
  }
  // Closing the client has already failed any publication the worker was waiting on, so its join
  // cannot hang on a PUBACK.
  publishWork_.Close();
  if (publishWorker_.joinable()) publishWorker_.join();
  // Joined last.
  if (connectTask_.joinable()) connectTask_.join();
  return {};
}

}  // namespace tyvo::mqtt_manager
