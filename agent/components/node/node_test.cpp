/*
 * Tests Node against a fake endpoint library that counts live adapters and endpoints and can
 * refuse adapters or lock addresses. NodeTest loads a configuration file into the store and builds
 * a TomlDiscovery and a Node from it with short poll and start delays. Its destructor closes the
 * node so the fake has nothing left open. The tests cover device grouping, endpoint lookup,
 * statistics, start failures, declared keys and statistics that cannot be encoded.
 */
#include "agent/components/node/node.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/config/testing/store_fixture.h"
#include "libtyvo/binding/testing/fake_tyvo.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::node {
namespace {

using binding::fake::FakeLibrary;

class NodeTest : public config::StoreFixture {
 protected:
  // The fake is reached through a shared Get(), so each test resets it first.
  NodeTest() { FakeLibrary::Get().Reset(); }
  ~NodeTest() override {
    // Releases adapters and endpoints left open by a test that stopped before its own Close.
    if (node_) node_->Close();
  }

  Node& Make(std::string_view file) {
    LoadFile(file);
    discovery_ = std::make_shared<discovery::TomlDiscovery>();
    discovery_->InitConfiguration(root_);
    NodeOptions options;
    // Much shorter than the one-second default, so starting against the fake adapter and emulated
    // devices takes little time.
    options.ble_ready_poll_interval = std::chrono::milliseconds(5);
    options.fs.StartDelay = std::chrono::milliseconds(5);
    node_ = std::make_shared<Node>(discovery_, "node-7", options);
    node_->InitConfiguration(root_);
    return *node_;
  }
  Error Start(std::string_view file) {
    Node& node = Make(file);
    application::testing::ComponentServices services(root_);
    return node.Start(services);
  }
  // Each call writes one [[discovery.endpoints]] table, and concatenated calls form the list in
  // file order.
  static std::string Entry(int num, const std::string& address, int device, const std::string& type) {
    return Format("[[discovery.endpoints]]\nendpointNum = %d\naddress = \"%s\"\ndeviceId = %d\ndeviceType = \"%s\"\n",
                  num, address, device, type);
  }
  std::vector<std::string> EndpointIds(acquisition::Device& device) {
    std::vector<std::string> ids;
    for (const auto& endpoint : device.Endpoints()) ids.push_back(endpoint->ID());
    return ids;
  }

  std::shared_ptr<discovery::TomlDiscovery> discovery_;
  std::shared_ptr<Node> node_;
};

TEST_F(NodeTest, WithoutEndpointsStartsEmptyAndReportsNullEndpoints) {
  ASSERT_TRUE(Start("").ok());
  EXPECT_TRUE(node_->Devices().empty());
  auto stats = nlohmann::ordered_json::parse(node_->Stats());
  std::vector<std::string> keys;
  for (const auto& item : stats.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "id", "launch_time", "endpoints"}));
  EXPECT_EQ(stats["id"], "node-7");
  EXPECT_EQ(stats["launch_time"], node_->LaunchTime());
  EXPECT_GE(stats["timestamp"].get<std::int64_t>(), node_->LaunchTime());
  EXPECT_TRUE(stats["endpoints"].is_null());
  EXPECT_TRUE(FakeLibrary::Get().logger_initialised);
}

TEST_F(NodeTest, BleEntriesShareAnAdapterPerDeviceIdInListOrder) {
  std::string file = Entry(0, "c4:7c:8d:6a:00:01", 0, "ble") + Entry(1, "C4:7C:8D:6A:00:02", 1, "ble") +
                     Entry(2, "C4:7C:8D:6A:00:03", 0, "ble") +
                     "[discovery.endpoints.deviceConfig.samplingConfig]\nsamplingIntervalSec = 600\n";
  ASSERT_TRUE(Start(file).ok());
  const auto& devices = node_->Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->ID(), 0);
  EXPECT_EQ(devices[1]->ID(), 1);
  EXPECT_EQ(devices[0]->Type(), "ble");
  // Addresses become upper case, and adapter 0 keeps its entries in list order even with adapter
  // 1's entry between them.
  EXPECT_EQ(EndpointIds(*devices[0]), (std::vector<std::string>{"C4:7C:8D:6A:00:01", "C4:7C:8D:6A:00:03"}));
  EXPECT_EQ(EndpointIds(*devices[1]), (std::vector<std::string>{"C4:7C:8D:6A:00:02"}));
  EXPECT_EQ(FakeLibrary::Get().AdaptersLive(), 2);

  // Each endpoint gets its own settings over the node-wide ones.
  EXPECT_EQ(devices[0]->Endpoints()[0]->GetSamplingInterval(), std::chrono::hours(1));
  // Only the third entry set an interval, so this endpoint has 600 s while the first kept the
  // node-wide hour.
  EXPECT_EQ(devices[0]->Endpoints()[1]->GetSamplingInterval(), std::chrono::minutes(10));

  auto found = node_->DeviceByEndpoint("C4:7C:8D:6A:00:02");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), devices[1]);
  // The address as written in the file does not find the upper-cased endpoint ID: lookup is
  // case-sensitive.
  auto lower = node_->DeviceByEndpoint("c4:7c:8d:6a:00:01");
  ASSERT_FALSE(lower.ok());
  EXPECT_EQ(lower.error().message(), "device not found for endpoint c4:7c:8d:6a:00:01");

  auto stats = nlohmann::json::parse(node_->Stats());
  ASSERT_EQ(stats["endpoints"].size(), 3u);
  // Index 1 is the third entry because statistics list adapter 0's endpoints before adapter 1's.
  EXPECT_EQ(stats["endpoints"][1]["id"], "C4:7C:8D:6A:00:03");  // devices in order, then their endpoints
  EXPECT_EQ(stats["endpoints"][2]["num"], 1);

  node_->Close();
  // Closing the node must release every endpoint and adapter in the fake.
  EXPECT_EQ(FakeLibrary::Get().EndpointsLive(), 0);
  EXPECT_EQ(FakeLibrary::Get().AdaptersLive(), 0);
}

TEST_F(NodeTest, EmulatedEntriesMakeOneDevicePerDeviceId) {
  tyvo::testing::TempFolder folder;
  std::string a = folder.Folder("a"), b = folder.Folder("b");
  folder.Write("a/cfg.toml", "");
  folder.Write("b/cfg.toml", "");
  // Two emulated entries with device id 3 share one device; each folder holds an empty cfg.toml.
  ASSERT_TRUE(Start(Entry(4, a, 3, "fs") + Entry(5, b, 3, "fs")).ok());
  ASSERT_EQ(node_->Devices().size(), 1u);
  EXPECT_EQ(node_->Devices()[0]->Type(), "fs");
  EXPECT_EQ(node_->Devices()[0]->ID(), 3);
  EXPECT_EQ(EndpointIds(*node_->Devices()[0]), (std::vector<std::string>{a, b}));
  const std::string text = node_->Stats();
  auto stats = nlohmann::json::parse(text);
  EXPECT_EQ(stats["endpoints"][0]["type"], "fs");
  EXPECT_EQ(stats["endpoints"][1]["num"], 5);
  // A temperature that is a whole number is written as the events write it, without a fraction.
  EXPECT_NE(text.find(R"("temp":0,)"), std::string::npos) << text;
}

TEST_F(NodeTest, StartFailsOnTheFirstEntryThatCannotBeServed) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void()> arrange;
    std::string error;
  };
  // Each case sets up the fake before Start and expects the exact error of its single entry, which
  // Start returns unchanged.
  const std::vector<Case> cases = {
      {"device type in upper case", Entry(0, "C4:7C:8D:6A:00:01", 0, "BLE"), [] {}, "BLE is an invalid device type"},
      {"no such adapter", Entry(0, "C4:7C:8D:6A:00:01", 2, "ble"), [] { FakeLibrary::Get().refuse_adapters = true; },
       "cannot open the Bluetooth adapter hci2"},
      {"address held by another process", Entry(0, "C4:7C:8D:6A:00:01", 0, "ble"),
       [] { FakeLibrary::Get().locked_addresses.insert("C4:7C:8D:6A:00:01"); },
       "cannot acquire an exclusive access of C4:7C:8D:6A:00:01"},
      {"malformed address", Entry(0, "C4:7C:8D", 0, "ble"), [] {},
       "invalid endpoints file: malformed mac address: C4:7C:8D"},
  };
  for (const Case& c : cases) {
    FakeLibrary::Get().Reset();
    c.arrange();
    Error error = Start(c.file);
    EXPECT_EQ(error.message(), c.error) << c.name;
    // A new store and root stop the next case's file from being loaded over this case's entries.
    node_->Close();
    store_ = std::make_shared<config::Store>();
    root_ = config::Config(store_, "", config::UnmarshalDefault::kRegister);
  }
}

TEST_F(NodeTest, DeclaresItsKeysAndReadsThemAtEveryCall) {
  // Only node.version and a non-numeric interval are set, so the other keys show their declared
  // defaults.
  Node& node = Make("[node]\nversion = \"9.9.9\"\n[endpoint.sampling]\ninterval = \"abc\"\n");
  EXPECT_EQ(root_.V("driver.ble.max_connections").Int().Get(), 5);
  EXPECT_EQ(root_.V("driver.ble.ctrlcmd_timeout").Duration().Get(), std::chrono::seconds(30));
  EXPECT_EQ(root_.V("driver.ble.samplecmd_timeout").Duration().Get(), std::chrono::seconds(270));
  EXPECT_EQ(root_.V("node.status.update_interval").Duration().Get(), std::chrono::minutes(5));
  EXPECT_EQ(root_.V("endpoint.sampling.frequency").String().Get(), "20833");
  EXPECT_EQ(node.Version(), "9.9.9");
  EXPECT_EQ(node.OsVersion(), "");
  EXPECT_EQ(node.ID(), "node-7");
  EXPECT_EQ(node.SamplingInterval(), 0);
  // Reloading between calls shows that SamplingInterval reads the current value each time, clamped
  // to 65535.
  for (auto [text, want] : std::vector<std::pair<std::string, int>>{{"70000", 65535}, {"600", 600}}) {
    LoadFile("[endpoint.sampling]\ninterval = \"" + text + "\"\n");
    EXPECT_EQ(node.SamplingInterval(), want) << text;
  }
}

// Gives the entries it holds, whatever a configuration file could carry.
class ListedDiscovery final : public discovery::Discovery {
 public:
  explicit ListedDiscovery(std::vector<discovery::Address> entries) : entries_(std::move(entries)) {}
  Result<std::vector<discovery::Address>> Addresses() override { return entries_; }
  Error Close() override { return Error(); }

 private:
  std::vector<discovery::Address> entries_;
};

// Statistics that JSON cannot hold as they are are not sent in another form: the error is
// logged and the statistics are the empty object.
TEST_F(NodeTest, StatsThatCannotBeEncodedAreLoggedAndGiveAnEmptyObject) {
  struct Case {
    const char* name;
    std::string folder;
    std::string settings;
    std::string logged;
  };
  // One case puts a byte that is not UTF-8 into the folder name, which becomes the endpoint ID;
  // the other gives the emulated endpoint a NaN temperature.
  const Case cases[] = {
      {"an ID that is not UTF-8", "bad\xff", "", "cannot encode node stats: "},
      {"a temperature that is not a number", "nan", "temp = nan\n",
       "cannot encode node stats: json: unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    tyvo::testing::TempFolder folder;
    discovery::Address entry;
    entry.Address = folder.Folder(c.folder);
    entry.Type = "fs";
    folder.Write(c.folder + "/cfg.toml", c.settings);
    Node node(std::make_shared<ListedDiscovery>(std::vector{entry}), "node-7");
    node.InitConfiguration(root_);
    application::testing::ComponentServices services(root_);
    ASSERT_TRUE(node.Start(services).ok()) << c.name;
    // The capture starts after Start, so only what Stats logs is matched.
    application::testing::LogCapture logs;
    EXPECT_EQ(node.Stats(), "{}") << c.name;
    // Exactly one error line per case: Stats logs once, then returns "{}".
    EXPECT_EQ(logs.Matching("[ERROR][context=NODE] " + c.logged).size(), 1u) << c.name;
    node.Close();
  }
}

}  // namespace
}  // namespace tyvo::node
