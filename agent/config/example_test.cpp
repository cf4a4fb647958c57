// Loads the example configuration file and reads it the way the agent's components will.
#include <gtest/gtest.h>

#include "agent/config/build_settings.h"
#include "agent/config/clients_keys.h"
#include "agent/config/manager.h"
#include "agent/config/testing/endpoint_records.h"

namespace tyvo::config {
namespace {

using namespace std::chrono_literals;
using test_records::Endpoint;

// TYVO_EXAMPLE_CONFIG is a macro holding the path of the example file.
std::string ExamplePath() { return TYVO_EXAMPLE_CONFIG; }

// Each read declares the key with its type and default, the way a component would, and checks the
// value it gets.
TEST(ExampleConfigTest, ComponentKeysReadWithTheirTypes) {
  Manager manager = NewManager("1.0.0", ExamplePath(), "example-node");
  manager.Init();
  Config root = manager.RootKeySpace();
  EXPECT_EQ(root.V("driver.ble.samplecmd_timeout").Default(270s).Duration().Get(), 270s);
  EXPECT_EQ(root.V("driver.ble.max_connections").Default(5).Int().Get(), 5);
  // A numeric default read through String comes back as its text, "20833".
  EXPECT_EQ(root.V("endpoint.sampling.frequency").Default(20833).String().Get(), "20833");
  // GetE returns the value with a flag; the flag is true here because the key has a value, and the
  // tests below show it is false for a key with neither a default nor a file value.
  EXPECT_EQ(root.V("config.version").Default(0).Int64().GetE(), (VarValue<std::int64_t>{0, true}));
  EXPECT_FALSE(root.V("packer.toggle").Default(false).Bool().Get());
  EXPECT_TRUE(root.V("scanner.round_hour_scan_toogle").Default(true).Bool().Get());
  EXPECT_EQ(root.V("stating.interval").Default(15min).Duration().Get(), 15min);
  EXPECT_EQ(root.V("scanner.rolling_window").Default(24h).Duration().Get(), 24h);
  EXPECT_EQ(root.V("scanner.scan_interval_seconds").Default(30).Int64().Get(), 30);
  EXPECT_EQ(root.V("clients.iot_mqtt.cloud_provider").Default("GCP").String().Get(), "GCP");
  // The key is read in the view made for "collector", and 600s equals the expected 10min.
  EXPECT_EQ(root.WithKeySuffix("collector").V("strategy.naive.free_sleep").Default(600s).Duration().Get(), 10min);
  // This key is declared with help text but no default, and it reads false.
  EXPECT_FALSE(root.V("version").Usage("show version").Bool().Get());

  std::vector<std::string> domains;
  ASSERT_TRUE(root.V("dns_check.domains").Unmarshal(domains).ok());
  EXPECT_EQ(domains.size(), 2u);

  std::vector<Endpoint> endpoints;
  // The empty-array default keeps Unmarshal from failing when the file has no endpoint list.
  ASSERT_TRUE(root.V("discovery.endpoints").Default(Value::Array{}).Unmarshal(endpoints).ok());
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].address, "C4:7C:8D:6A:00:01");
  EXPECT_EQ(endpoints[0].device_type, "ble");
  // Both optionals are checked before the dereferences below.
  ASSERT_TRUE(endpoints[0].device_config && endpoints[0].device_config->motion);
  EXPECT_EQ(endpoints[0].device_config->work_mode, "motionDetection");
  EXPECT_EQ(endpoints[0].device_config->motion->wakeup_mode, true);
  EXPECT_EQ(endpoints[1].endpoint_num, 1);
  EXPECT_FALSE(endpoints[1].device_config);
}

// DeclareClientsKeys declares the clients keys on the given view, and these values come from the
// example file.
TEST(ExampleConfigTest, ClientsKeysFromTheFile) {
  Manager manager = NewManager("1.0.0", ExamplePath(), "example-node");
  manager.Init();
  ClientsVars clients = DeclareClientsKeys(manager.RootKeySpace().WithKeySuffix("clients"));
  EXPECT_EQ(clients.ota_url.Get(), "https://ota.example.invalid");
  EXPECT_EQ(clients.tracking_token.Get(), "example-tracking-token");
  EXPECT_EQ(clients.iot_dispatcher_upload_timeout.Get(), 10min);
  EXPECT_EQ(clients.levigo_path.Get(), "/tmp/tyvo-node/levigodb");
}

// The empty path means nothing is read, so each key shows its declared default.
TEST(ExampleConfigTest, ClientsKeysDefaults) {
  Manager manager = NewManager("1.0.0", "", "");
  ClientsVars clients = DeclareClientsKeys(manager.RootKeySpace().WithKeySuffix("clients"));
  EXPECT_EQ(clients.iot_dispatcher_url.Get(), build::kDispatcherUrl);
  EXPECT_EQ(clients.iot_dispatcher_token.Get(), "token");
  EXPECT_EQ(clients.iot_dispatcher_upload_timeout.Get(), 10min);
  EXPECT_EQ(clients.bolt_path.Get(), "/data/sarn_node/sarn_collector.db");
  EXPECT_EQ(clients.levigo_path.Get(), "/data/sarn_node/levigodb");
  EXPECT_EQ(clients.ota_distribution_channel.Get(), "stable");
  EXPECT_EQ(clients.keys_path.Get(), "/data/sarn_node/keys");
  // Required keys have no default.
  EXPECT_EQ(clients.ota_url.GetE(), (VarValue<std::string>{"", false}));
  EXPECT_EQ(clients.tracking_token.GetE(), (VarValue<std::string>{"", false}));
  EXPECT_EQ(clients.ota_token.Traits().usage, "auth token of ota server");
}

}  // namespace
}  // namespace tyvo::config
