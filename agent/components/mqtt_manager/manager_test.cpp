/*
 * Tests the MQTT manager against the broker fixture. TryStartManager writes clients.iot_mqtt
 * settings into the store as TOML, with short intervals and fast client timings. It then builds a
 * manager with node id "node-1" and starts it with services sharing the fixture's storage and
 * secret, while a 1000-message queue records node events. The Google case covers queuing while the
 * broker is down, watchdog renewal, config decoding and bounded log excerpts. The Azure cases
 * cover certificate creation, twin requests after every connection, patch handling and rejection
 * of a bad roots file.
 */
#include "agent/components/mqtt_manager/manager.h"

#include <filesystem>
#include <fstream>
#include <future>

#include "agent/application/testing/component_services.h"
#include "agent/config/store.h"
#include "agent/config/toml_reader.h"
#include "libs/clients/mqtt/testing/broker_fixture.h"

namespace tyvo::mqtt_manager {
namespace {

using configurator::models::ConfigurationData;

class MqttManagerTest : public mqtt::BrokerTest {
 protected:
  void TearDown() override {
    // The manager stops its threads before the services and bus it uses are closed.
    if (manager_) manager_->Close();
    manager_.reset();
    if (services_) services_->Close();
    mqtt::BrokerTest::TearDown();
  }

  // A started manager for `provider` at `broker_url`; topic 3 is recorded.
  void StartManager(const std::string& provider, const std::string& broker_url) {
    Error error = TryStartManager(provider, broker_url, certificates_->root_pem);
    ASSERT_TRUE(error.ok()) << error.message();
  }

  // Configures a manager (Azure trusts the roots in `roots_file`) and gives the error of its start.
  Error TryStartManager(const std::string& provider, const std::string& broker_url, const std::string& roots_file) {
    // The 20 ms publish interval only holds because the floor below is set to 1 ms.
    auto table = config::ParseToml(Format(R"([clients.iot_mqtt]
broker_uri = "%s"
cloud_provider = "%s"
publish_interval = "20ms"
google_project_id = "project"
google_iot_registry = "hub"
api_version = "2021-04-12"
azure_root_ca_path = "%s"
)",
                                          broker_url, provider, roots_file),
                                   "test.toml");
    if (!table.ok()) return table.error();
    store_->SetFileValues(std::move(table).value());
    ManagerOptions options;
    options.watchdog_path = folder_ + "/lastdatasent";
    // Status checks every 50 ms let WaitStatus see connection changes quickly.
    options.status_interval = 50ms;
    options.timings = Fast();
    options.publish_interval_floor = 1ms;
    manager_ = std::make_unique<Manager>([] { return std::string("node-1"); }, options);
    manager_->InitConfiguration(root_);
    services_ = std::make_unique<application::testing::ComponentServices>(root_, pubsub::New(), storage_);
    services_->SetSecreter(secret_);
    // Subscribed before Start, so the manager's first status check is recorded.
    if (Error error = services_->Pubsub()->Subscribe(pubsub::TopicNodeEvents, node_events_); !error.ok()) return error;
    return manager_->Start(*services_);
  }

  // Waits for a message of `type` on topic 3 that `accept` takes.
  template <typename M>
  bool WaitNodeEvent(pubsub::MessageType type, const std::function<bool(const M&)>& accept) {
    // Polls for up to 20 s in 100 ms steps; every non-matching message is consumed and discarded.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = node_events_->ReceiveFor(100ms);
      // The static_cast is only reached after the type check.
      if (received && (*received.value)->Type() == type && accept(static_cast<const M&>(**received.value))) return true;
    }
    return false;
  }
  bool WaitStatus(bool open) {
    return WaitNodeEvent<pubsub::MqttStatusCheckMessage>(pubsub::message_type::kMqttStatusCheck,
                                                         [open](const auto& m) { return m.value == open; });
  }
  bool WaitConfigVersion(std::int64_t version) {
    return WaitNodeEvent<ConfigurationData>(pubsub::message_type::kConfigurationData,
                                            [version](const auto& m) { return m.ConfigVersion == version; });
  }

  std::future<Error> SendPersistent(const std::string& topic, const std::string& data) {
    // The promise is shared so the callback, copied along with the message, can set it after this
    // function returns.
    auto done = std::make_shared<std::promise<Error>>();
    auto message = std::make_shared<pubsub::MqttPublishMessage>();
    message->Data = data;
    message->Topic = topic;
    message->NewFlowTag = true;
    // Persistent: the manager queues it on the event task and reports the result through
    // OnHandedOver.
    message->Persist = true;
    message->OnHandedOver = [done](const Error& error) { done->set_value(error); };
    services_->Pubsub()->Publish(pubsub::TopicMqttPublish, message);
    return done->get_future();
  }

  std::shared_ptr<config::Store> store_ = std::make_shared<config::Store>();
  config::Config root_{store_, "", config::UnmarshalDefault::kRegister};
  std::shared_ptr<pubsub::MessageQueue> node_events_ = std::make_shared<pubsub::MessageQueue>(1000);
  std::unique_ptr<application::testing::ComponentServices> services_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(MqttManagerTest, GoogleQueuesWhileDownRenewsWatchdogAndTurnsConfigIntoType7) {
  StartBroker();
  broker_->Stop();
  // The broker is down before the manager starts, so the first status must be false.
  StartManager("GCP", Format("ssl://127.0.0.1:%d", broker_->jwt_port()));
  EXPECT_TRUE(WaitStatus(false));

  std::future<Error> handed_over = SendPersistent("events/samples", "sample-1");
  ASSERT_EQ(handed_over.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(handed_over.get().ok());
  // The publication sits in the client's storage queue until the broker comes back.
  EXPECT_TRUE(Newest().has_value()) << "queued while the broker is down";

  broker_->Start();
  EXPECT_TRUE(WaitStatus(true));
  std::string watchdog = folder_ + "/lastdatasent";
  // The file is written only after a confirmed publish to a topic containing "samples".
  EXPECT_TRUE(testing::WaitUntil([&] { return std::filesystem::exists(watchdog); })) << "confirmed publish of samples";
  EXPECT_TRUE(testing::WaitUntil([&] { return !Newest().has_value(); }));
  // The subscription is made on the connection's own callback, which may come after the queue drained.
  EXPECT_TRUE(WaitLog("trying to subscribe to topic /devices/node-1/config"));
  // Exactly one subscribe attempt, and it is the config topic.
  EXPECT_EQ(LogCount("trying to subscribe to topic"), 1);
  EXPECT_EQ(LogCount("trying to subscribe to topic /devices/node-1/config"), 1);

  ASSERT_TRUE(observer_->WaitSubscribed(2));
  observer_->Publish("/devices/node-1/config", R"({"configVersion":3})");
  EXPECT_TRUE(WaitConfigVersion(3));
  // A string configVersion fails to decode: an error is logged and nothing is published.
  observer_->Publish("/devices/node-1/config", R"({"configVersion":"x"})");
  EXPECT_TRUE(WaitLog("Failed unmarshal of mqtt config payload with error"));

  // A large document with lines and escape sequences of its own is one bounded line of the log.
  const std::string forged = "\n[ERROR] forged line\x1b[2J\n";
  // About 300000 bytes, with raw newlines and an escape sequence embedded in the document.
  std::string large = R"({"configVersion":4,)" + forged + R"("x":")" + std::string(300000, 'a') + R"("})";
  observer_->Publish("/devices/node-1/config", large);
  EXPECT_TRUE(WaitLog("Failed unmarshal of mqtt config payload with error", 2));
  std::vector<std::string> arrived;
  for (const std::string& line : Log()) {
    if (line.find("Configuration arrived from cloud") != std::string::npos) arrived.push_back(line);
    // No line starts with the forged text, so the embedded newlines did not split the log.
    EXPECT_FALSE(line.starts_with("[ERROR] forged")) << line;
  }
  // One arrival line each for version 3, the bad version and the large document.
  ASSERT_EQ(arrived.size(), 3u);
  // The excerpt of the large document ends with its full size in bytes.
  EXPECT_TRUE(arrived[2].ends_with(Format("... (%d bytes)\n", large.size()))) << arrived[2].substr(0, 200);
  EXPECT_LT(arrived[2].size(), 2 * logging::kExcerptBytes);
  // The control characters appear escaped inside the one line.
  EXPECT_NE(arrived[2].find(R"(\n[ERROR] forged line\x1b[2J\n)"), std::string::npos) << arrived[2].substr(0, 200);
}

TEST_F(MqttManagerTest, AzureWithoutCertificateConnectsAsksForTheTwinAndFollowsPatches) {
  StartBroker();
  broker_->Stop();
  const auto [key, certificate] = secret_->GetX509KeyPair();
  // With the key pair gone, Start has to create the certificate itself.
  std::filesystem::remove(key);
  std::filesystem::remove(certificate);
  StartManager("Azure", Format("ssl://localhost:%d", broker_->certificate_port()));
  // The certificate is created within Start, before the broker is back.
  EXPECT_TRUE(std::filesystem::exists(certificate)) << "made by the manager";
  broker_->Start();  // trusts the new certificate
  ASSERT_TRUE(WaitStatus(true));

  ASSERT_TRUE(WaitLog("retrieving initial configuration, request ID:[twinProperties]"));
  // The observer reconnects on its own timer, which a busy machine can hold past the manager's
  // connection: it must be back before the restart, or it counts one connection too few.
  ASSERT_TRUE(observer_->WaitSubscribed(2));
  // After a broker restart the client connects again and asks for the twin again.
  broker_->Restart();
  ASSERT_TRUE(WaitLog("retrieving initial configuration, request ID:[twinProperties]", 2));
  EXPECT_EQ(LogCount("failed post subscription callback"), 0);
  EXPECT_TRUE(WaitLog("trying to subscribe to topic $iothub/twin/PATCH/properties/desired/#", 2));
  ASSERT_TRUE(observer_->WaitSubscribed(3));

  // A 404 answer, an empty body and a twin without desired properties come first; of the four,
  // only the last publishes a version.
  observer_->Publish("$iothub/twin/res/404/?$rid=twinProperties", R"({"desired":{"configVersion":4}})");
  observer_->Publish("$iothub/twin/res/200/?$rid=twinProperties", "");
  observer_->Publish("$iothub/twin/res/200/?$rid=twinProperties", R"({"reported":{}})");
  observer_->Publish("$iothub/twin/res/200/?$rid=twinProperties", R"({"desired":{"configVersion":5},"reported":{}})");
  EXPECT_TRUE(WaitNodeEvent<ConfigurationData>(pubsub::message_type::kConfigurationData, [](const auto& m) {
    // Seeing version 4 would mean the error answer was decoded.
    EXPECT_NE(m.ConfigVersion, 4);
    return m.ConfigVersion == 5;
  })) << "the error answer, the empty body and the twin without desired published nothing before it";
  // A desired-properties patch goes through the same handler as Google config.
  observer_->Publish("$iothub/twin/PATCH/properties/desired/?$version=2", R"({"configVersion":6})");
  EXPECT_TRUE(WaitConfigVersion(6));
}

TEST_F(MqttManagerTest, AzureRootsFromTheConfigurationFile) {
  std::string roots = folder_ + "/roots.pem";
  // The file has PEM framing but no valid certificate inside.
  std::ofstream(roots) << "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n";
  // The client's TLS error is wrapped by Start's own message.
  EXPECT_EQ(TryStartManager("Azure", "ssl://localhost:1", roots).message(),
            "Failed initiating mqtt client with error tls: unable to append certificates");
}

}  // namespace
}  // namespace tyvo::mqtt_manager
