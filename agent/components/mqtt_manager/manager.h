// The MQTT manager, component "mqttManager": owns the node's MQTT connection and carries
// messages between the bus and the broker. Every MqttPublishMessage on topic 5 goes to the
// client; every configuration document from the cloud (Google "config", Azure twin and
// desired-properties patches) becomes a ConfigurationData on topic 3; once a minute the
// connection state goes out on topic 3 as an MqttStatusCheckMessage.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/application/component.h"
#include "agent/components/configurator/models/remote_config.h"
#include "agent/pubsub/messages.h"
#include "libs/base/channel.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/mqtt/client.h"

namespace tyvo::mqtt_manager {

using namespace std::chrono_literals;

struct ManagerOptions {
  std::string watchdog_path = "/tmp/lastdatasent";
  Duration status_interval = 60s;
  mqtt::ClientTimings timings{};
  // Tests: a lower floor for the publish interval.
  Duration publish_interval_floor = 1s;
};

class Manager final : public application::Component {
 public:
  // `node_id` gives the node component's id, known after the node's InitConfiguration.
  Manager(std::function<std::string()> node_id, ManagerOptions options = {});
  ~Manager() override;

  // Ends the event task and the publishing worker, then closes the client.
  Error Close() override;
  std::string ID() const override { return "mqttManager"; }
  // Declares clients.iot_mqtt.* and reads them once; picks the provider.
  void InitConfiguration(const config::Config& root) override;
  // Builds and starts the client with the provider's subscriptions.
  Error Start(clients::Clients& services) override;

  // The provider's options as InitConfiguration filled them (Start completes them); none before.
  std::shared_ptr<const mqtt::ClientOptions> getClientOptions() const;

 private:
  void listenForEvents();
  void runPublishWorker();
  void handOver(std::shared_ptr<const pubsub::MqttPublishMessage> message);
  void publishConfiguration(const configurator::models::ConfigurationDocument& document, const std::string& payload);
  void configHandler(const mqtt::ReceivedMessage& message);
  void twinPropertiesHandler(const mqtt::ReceivedMessage& message);
  Error retrieveTwinProperties();
  void onPublishSuccess(const std::string& topic);
  std::vector<mqtt::Subscription> getSubscriptions();

  const std::function<std::string()> node_id_;
  const ManagerOptions options_;
  const logging::Logger log_;

  bool azure_ = false;
  std::shared_ptr<mqtt::GoogleClientOptions> google_;
  std::shared_ptr<mqtt::AzureClientOptions> azure_options_;

  std::shared_ptr<pubsub::Pubsub> pubsubInstance_;
  std::shared_ptr<mqtt::Client> mqttClient_;
  std::shared_ptr<pubsub::MessageQueue> eventsChannel_;
  // Non-persistent publications wait for a PUBACK: they run here, off the event task.
  Channel<std::shared_ptr<const pubsub::MqttPublishMessage>> publishWork_{1024};

  std::thread eventTask_;
  std::thread publishWorker_;
  std::thread connectTask_;
  std::mutex resetWatchdogLock_;
  std::mutex closeMu_;
  bool closed_ = false;
};

}  // namespace tyvo::mqtt_manager
