// The tunnel gate's older services bundle: its keys, the first failure of Init, and a remote
// configuration in the older form arriving from a real broker as a bus message.
#include "tunnelgate/older_bundle.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent/components/configurator/models/remote_config.h"
#include "agent/config/build_settings.h"
#include "agent/config/manager.h"
#include "libs/clients/mqtt/testing/broker_fixture.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::tunnelgate {
namespace {

using namespace std::chrono_literals;

// Every call rewrites the same node.toml, so each loop case below sees only its own settings.
config::Manager ManagerWith(const std::string& folder, const std::string& toml) {
  std::string path = folder + "/node.toml";
  std::ofstream(path) << toml;
  config::Manager manager = config::NewManager("", path, "node-1", config::UnmarshalDefault::kIgnore);
  manager.Init();
  return manager;
}

TEST(OlderBundleTest, DeclaresTheClientsKeysWithTheirDefaults) {
  tyvo::testing::TempFolder temp("older-bundle-");
  const std::string folder = temp.string();
  config::Manager manager = ManagerWith(folder, "");
  // The executable folder "/opt/sarn" becomes the bolt.path default "/opt/sarn/sarn_collector.db",
  // which is checked further down.
  OlderBundle bundle(manager.RootKeySpace(), "node-1", "/opt/sarn");
  const ServicesVars& vars = bundle.Vars();
  EXPECT_EQ(vars.dispatcher.url.Get(), config::build::kDispatcherUrl);
  EXPECT_EQ(vars.dispatcher.token.Get(), "token");
  EXPECT_EQ(vars.dispatcher_upload_timeout.Get(), 10min);
  EXPECT_EQ(vars.mqtt_broker_uri.Get(), config::build::kGoogleBridgeBrokerUri);
  EXPECT_TRUE(vars.mqtt_broker_uri.Get().starts_with("ssl://"));
  EXPECT_TRUE(vars.mqtt_broker_uri.Get().ends_with(":8883"));
  EXPECT_EQ(vars.mqtt_google_project_location.Get(), "us-central1");
  EXPECT_EQ(vars.mqtt_google_project_id.Get(), config::build::kGoogleProjectId);
  EXPECT_EQ(vars.mqtt_google_iot_registry.Get(), "corvane");
  EXPECT_EQ(vars.mqtt_keys_path.Get(), "/data/sarn_node/keys");
  EXPECT_EQ(vars.mqtt_publish_interval.Get(), 2s);
  EXPECT_EQ(vars.bolt_path.Get(), "/opt/sarn/sarn_collector.db");
  // The OTA and tracking url and token have no default, so with an empty file they do not exist,
  // and Init stops on them unless they are configured.
  EXPECT_FALSE(vars.ota_url.Exists());
  EXPECT_EQ(vars.ota_distribution_channel.Get(), "stable");
  EXPECT_FALSE(vars.tracking_token.Exists());
  // Close succeeds without Init because no MQTT client exists yet, so only the bus is closed.
  EXPECT_TRUE(bundle.Close().ok());
}

TEST(OlderBundleTest, InitStopsAtTheFirstMissingSetting) {
  tyvo::testing::TempFolder temp("older-bundle-");
  const std::string folder = temp.string();
  // The store goes into the temporary folder, so the storage step succeeds and Init moves on to
  // the next missing key.
  const std::string store = "bolt.path = \"" + folder + "/store.db\"\n";
  struct Case {
    std::string clients;
    const char* error;
  };
  // The dispatcher keys and the MQTT keys have defaults, so those cases blank them with "". Each
  // later case adds every setting that comes before it, so exactly one key is missing each time.
  const Case cases[] = {
      {"iot_dispatcher.url = \"\"\n", "unable to start iot dispatcher client: url is missing"},
      {"iot_dispatcher.token = \"\"\n", "unable to start iot dispatcher client: token is missing"},
      {"bolt.path = \"\"\n", "unable to start storage: missing path"},
      {store, "unable to start ota client: ota url is missing"},
      {store + "ota.url = \"http://ota\"\n", "unable to start ota client: ota token is missing"},
      {store + "ota.url = \"http://ota\"\nota.token = \"t\"\n",
       "unable to start event tracking: tracking server url is missing"},
      {store + "ota.url = \"http://ota\"\nota.token = \"t\"\ntracking.url = \"http://t\"\n",
       "unable to start event tracking: tracking auth token is missing"},
      {store + "ota.url = \"http://ota\"\nota.token = \"t\"\ntracking.url = \"http://t\"\ntracking.token = \"t\"\n"
               "iot_mqtt.google_project_location = \"\"\n",
       "unable to start iot mqtt client: project location is missing"},
      {store + "ota.url = \"http://ota\"\nota.token = \"t\"\ntracking.url = \"http://t\"\ntracking.token = \"t\"\n"
               "iot_mqtt.keys_path = \"\"\n",
       "unable to start iot mqtt client: keys path is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clients);
    // Each case's lines are dotted keys under the "[clients]" table.
    config::Manager manager = ManagerWith(folder, "[clients]\n" + c.clients);
    OlderBundle bundle(manager.RootKeySpace(), "node-1", folder);
    Error error = bundle.Init();
    EXPECT_EQ(error.message(), c.error);
    // Close still succeeds after a failed Init, because none of these cases reaches the step that
    // creates the MQTT client.
    EXPECT_TRUE(bundle.Close().ok());
  }
}

// The fixture from the MQTT testing library supplies the broker and the helpers used below.
class OlderBundleBrokerTest : public mqtt::BrokerTest {};

TEST_F(OlderBundleBrokerTest, AnOlderConfigurationFromTheBrokerBecomesABusMessage) {
  StartBroker();
  // The project location, the registry and the dispatcher keys keep their defaults. The broker URI
  // points at the local broker's JWT port, and the store and keys live in the fixture's folder.
  config::Manager manager = ManagerWith(folder_, Format(R"([clients]
bolt.path = "%s/store.db"
ota.url = "http://127.0.0.1:1"
ota.token = "t"
tracking.url = "http://127.0.0.1:1"
tracking.token = "t"
[clients.iot_mqtt]
broker_uri = "ssl://127.0.0.1:%d"
google_project_id = "project"
keys_path = "%s/keys"
)",
                                                        folder_, broker_->jwt_port(), folder_));
  // Fast() timings are handed straight to the MQTT client.
  OlderBundle bundle(manager.RootKeySpace(), "node-1", folder_, Fast());
  auto received = std::make_shared<pubsub::MessageQueue>(8);
  // The test subscribes before Init so that no bus message published after connecting is missed.
  // The queue holds up to 8 messages.
  ASSERT_TRUE(bundle.Pubsub()->Subscribe(pubsub::TopicNodeEvents, received).ok());
  ASSERT_TRUE(bundle.Init().ok());
  // The test waits for the client's subscription to reach the broker before publishing anything.
  ASSERT_TRUE(observer_->WaitSubscribed(1));
  // Publish only once the client's subscription was acknowledged.
  ASSERT_TRUE(WaitLog("done subscribe command"));

  // The topic uses the device id "node-1" that the bundle was given. The "not json" payload fails
  // to decode, is logged and produces no bus message, so the first message received is the valid
  // one.
  observer_->Publish("/devices/node-1/config", "not json");
  // The payload carries a deviceConfig and a scannerConf that the older form drops, which the
  // checks below confirm.
  observer_->Publish("/devices/node-1/config", R"({"configApiVersion":1,"configVersion":7,
    "endpoints":[{"endpointNum":1,"address":"AA:BB:CC:DD:EE:01","deviceId":0,"deviceType":"ble",
                  "deviceConfig":{"workMode":"normal"}}],
    "naiveStrategyConf":{"parallelSlotsAmount":2},"scannerConf":{"scanToggle":true}})");
  // Waits at most 20 s for the decoded configuration.
  auto message = received->ReceiveFor(20s);
  ASSERT_TRUE(message);
  auto data = std::dynamic_pointer_cast<const configurator::models::ConfigurationData>(*message.value);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->ConfigVersion, 7);
  ASSERT_TRUE(data->Endpoints.has_value());
  EXPECT_EQ((*data->Endpoints)[0].Address, "AA:BB:CC:DD:EE:01");
  // The device configuration was present in the payload but was reset by the older form.
  EXPECT_FALSE((*data->Endpoints)[0].DeviceCfg.has_value());
  EXPECT_EQ(data->NaiveStrategyConfiguration->ParallelSlotsAmount, 2);
  // scannerConf was also sent, but the older form never copies it.
  EXPECT_FALSE(data->ScannerConfig.has_value());
  EXPECT_EQ(LogCount("Failed unmarshal of mqtt config payload with error"), 1);
  // Arrival is logged for both payloads, while the decode error is logged only for the first.
  EXPECT_EQ(LogCount("Configuration arrived from cloud"), 2);
  EXPECT_TRUE(bundle.Close().ok());
}

}  // namespace
}  // namespace tyvo::tunnelgate
