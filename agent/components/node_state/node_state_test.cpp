/*
 * Tests NodeState end to end against a LevelDB store in a temporary folder, a live bus and fake
 * network-information programs written as shell scripts. SetUp builds the services, and
 * StartReporter makes a reporter over a fixed endpoint list and subscribes mqtt_ to the MQTT
 * publish topic. NextReport and WaitForRecord poll for what the reporter's threads produce. The
 * tests cover the report's keys and order, defaults, failing programs, undecodable data, record
 * updates, the trigger limiter and periodic reports.
 */
#include "agent/components/node_state/node_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/mqtt_manager/manager.h"
#include "agent/config/build_settings.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/messages.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::node_state {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the same endpoint list on every call, so Start never fails on discovery.
class FixedDiscovery final : public discovery::Discovery {
 public:
  explicit FixedDiscovery(std::vector<discovery::Address> addresses) : addresses_(std::move(addresses)) {}
  Error Close() override { return Error(); }
  Result<std::vector<discovery::Address>> Addresses() override { return addresses_; }

 private:
  std::vector<discovery::Address> addresses_;
};

// A message of type 7, the remote configuration document.
struct ConfigurationMessage final : pubsub::Message {
  std::string String() const override { return "configuration"; }
  pubsub::MessageType Type() const override { return pubsub::message_type::kConfigurationData; }
};

// Type defaults to ble, so a lower-case address exercises the upper-case ID lookup.
discovery::Address Endpoint(int number, std::string address, std::string type = "ble") {
  discovery::Address a;
  a.EndpointNum = number;
  a.Address = std::move(address);
  a.Type = std::move(type);
  return a;
}

// Builds an endpoint-connected event with a fixed firmware version and copies the given values
// into its value map.
std::shared_ptr<pubsub::EpConnectedEventData> Connected(std::string mac, std::int64_t time, nlohmann::json values) {
  auto event = std::make_shared<pubsub::EpConnectedEventData>();
  event->EventType = pubsub::kEpConnectedEventType;
  event->Address = std::move(mac);
  event->EventTime = time;
  event->FWVersion = "1.4.0";
  for (const auto& [key, value] : values.items()) event->Values[key] = value;
  return event;
}

class NodeStateTest : public config::StoreFixture {
 protected:
  void SetUp() override {
    dir_ = tyvo::testing::MakeTempFolder("node_state_");
    auto opened = storage::NewLevelDbStorage((dir_ / "db").string());
    ASSERT_TRUE(opened.ok());
    storage_ = *opened;
    services_ = std::make_unique<application::testing::ComponentServices>(root_, pubsub::New(), storage_);
    // The NODE_HW line of this release file makes every report's hwVersion "2.1".
    std::ofstream(dir_ / "release") << "NODE_OS=4\nNODE_HW=2.1\n";
    options_.version_file = (dir_ / "release").string();
    options_.network_program = FakeProgram("printf '{\"ip\":\"10.0.0.2\",\"ssid\":\"plant\"}'");
    // A short timeout keeps the sleeping-program case well under the 3 s the test allows.
    options_.network_program_timeout = 300ms;
  }
  void TearDown() override {
    // The reporter closes before the services and storage it uses, and the folder is removed last.
    if (reporter_) reporter_->Close();
    services_->Close();
    reporter_.reset();
    storage_->Close();
    fs::remove_all(dir_);
  }

  // A fake network-information program running `body`; it records its arguments.
  std::string FakeProgram(const std::string& body) {
    // The counter gives each program its own file, so several programs in one test do not
    // overwrite each other.
    auto path = dir_ / ("tyvo_node_info_" + std::to_string(programs_++));
    // The script writes its arguments to dir_/args before running body, so a test can read back
    // how it was called.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > " << (dir_ / "args").string() << "\n" << body << "\n";
    // owner_all makes the script executable by the test's user.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  void StartReporter(std::vector<discovery::Address> endpoints) {
    reporter_ =
        std::make_unique<NodeState>(std::make_shared<FixedDiscovery>(std::move(endpoints)), "3.2.1", node_, options_);
    reporter_->InitConfiguration(root_);
    ASSERT_TRUE(reporter_->Start(*services_).ok());
    // mqtt_ subscribes after Start, so only reports published from then on reach it.
    services_->Pubsub()->Subscribe(pubsub::TopicMqttPublish, mqtt_);
  }

  std::shared_ptr<const pubsub::MqttPublishMessage> NextReport(std::chrono::milliseconds wait = 3s) {
    auto received = mqtt_->ReceiveFor(wait);
    if (!received) return nullptr;
    // Returns null on a timeout, or when the received message is not an MqttPublishMessage.
    return std::dynamic_pointer_cast<const pubsub::MqttPublishMessage>(*received.value);
  }

  // Waits until the stored record of `key` satisfies `done`.
  nlohmann::json WaitForRecord(const std::string& key, const std::function<bool(const nlohmann::json&)>& done) {
    nlohmann::json record;
    // Polls every 5 ms for up to 3 s; on a timeout it returns the last record read, or an empty
    // JSON, and the caller's checks then fail.
    for (auto deadline = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < deadline;) {
      auto stored = storage_->Get(kStateBucket, key);
      if (stored.ok()) {
        record = nlohmann::json::parse(*stored);
        if (done(record)) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    return record;
  }

  fs::path dir_;
  int programs_ = 0;
  std::shared_ptr<storage::Storage> storage_;
  NodeStateOptions options_;
  NodeView node_{[] { return std::string("node-9"); }, [] { return std::int64_t{1700000000}; }};
  std::unique_ptr<application::testing::ComponentServices> services_;
  std::shared_ptr<pubsub::MessageQueue> mqtt_ = std::make_shared<pubsub::MessageQueue>(8);
  std::unique_ptr<NodeState> reporter_;
};

TEST_F(NodeStateTest, ReportHasEveryKeyInOrderWithStoredAndNeverSeenEndpoints) {
  // The file sets configVersion to 12; the sampling values it sets are also the ones the defaults
  // give in the next test.
  LoadFile("[config]\nversion = 12\n[endpoint.sampling]\nduration = 4\nfrequency = 20833\ninterval = 3600\n");
  ASSERT_TRUE(storage_
                  ->Put(kStateBucket, "AA:BB:CC:DD:EE:01",
                        R"({"address":"AA:BB:CC:DD:EE:01","endpointNum":0,"lastCommunicated":1700000100,)"
                        R"("lastConsumed":1700000050,"lastBatteryReading":3001.5,"fwVersion":"1.4.0","upTime":77})")
                  .ok());
  // The first endpoint is configured in lower case; its record is stored under its ID.
  StartReporter({Endpoint(1, "aa:bb:cc:dd:ee:01"), Endpoint(2, "AA:BB:CC:DD:EE:02")});
  auto report = nlohmann::ordered_json::parse(reporter_->BuildReport());
  EXPECT_GT(report["stateTime"].get<std::int64_t>(), 1700000000);
  // stateTime is the current time, so once it is checked to be later than the launch time it is
  // zeroed, letting the rest be compared exactly.
  report["stateTime"] = 0;
  // Endpoint 1's record is found under the upper-case ID, and its stored endpointNum 0 becomes the
  // configured 1; endpoint 2 was never stored and shows the minimal record.
  EXPECT_EQ(report.dump(),
            R"({"endpoints":[)"
            R"({"address":"AA:BB:CC:DD:EE:01","endpointNum":1,"lastCommunicated":1700000100,"lastConsumed":1700000050,)"
            R"("lastBatteryReading":3001.5,"fwVersion":"1.4.0","upTime":77},)"
            R"({"address":"AA:BB:CC:DD:EE:02","endpointNum":2,"lastCommunicated":0,"lastConsumed":0,)"
            R"("lastBatteryReading":0,"fwVersion":"","upTime":0}],)"
            R"("nodeId":"node-9","appVersion":"3.2.1","configVersion":12,"stateTime":0,"appLaunchTime":1700000000,)"
            R"("nodePlatformData":{"ip":"10.0.0.2","ssid":"plant"},"otaChannel":"stable","hwVersion":"2.1",)"
            R"("samplingDuration":4,"samplingFrequency":20833,"samplingInterval":3600,"mqttConnected":false,)"
            R"("iotMqttBroker":")" +
                std::string(config::build::kMqttBrokerUri) + R"(","cloudProvider":"GCP"})");
  std::ifstream args(dir_ / "args");
  std::string line;
  std::getline(args, line);
  // The fake program recorded its arguments, and the reporter passed only --json.
  EXPECT_EQ(line, "--json");
}

// The reporter declares the MQTT keys before the MQTT manager, as in the agent's start order: a
// file without them reports what the manager uses, the build's broker included.
TEST_F(NodeStateTest, WithoutTheKeysTheReportShowsTheDefaultsTheirOwnersUse) {
  StartReporter({});
  mqtt_manager::Manager manager([] { return std::string("node-9"); });
  manager.InitConfiguration(root_);
  ASSERT_NE(manager.getClientOptions(), nullptr);
  EXPECT_EQ(manager.getClientOptions()->GetBrokerURL(), config::build::kMqttBrokerUri);

  auto report = nlohmann::json::parse(reporter_->BuildReport());
  EXPECT_EQ(report["iotMqttBroker"], config::build::kMqttBrokerUri);
  EXPECT_EQ(report["cloudProvider"], "GCP");
  EXPECT_EQ(report["otaChannel"], "stable");
  EXPECT_EQ(report["configVersion"], 0);
  EXPECT_EQ(report["samplingDuration"], 4);
  EXPECT_EQ(report["samplingFrequency"], 20833);
  EXPECT_EQ(report["samplingInterval"], 3600);
}

TEST_F(NodeStateTest, FailingNetworkProgramGivesEmptyPlatformDataAndNullEndpoints) {
  // The four cases are a path with no program, a non-zero exit after valid output, output that is
  // not JSON, and a program that outlives the 300 ms timeout.
  const std::string programs[] = {
      (dir_ / "missing_program").string(),
      FakeProgram("echo '{\"ip\":\"1.2.3.4\"}'; exit 1"),
      FakeProgram("echo 'not json at all'"),
      FakeProgram("sleep 5; echo '{\"ip\":\"1.2.3.4\"}'"),
  };
  // reporter_ starts with the missing program so that TearDown has a reporter to close; each case
  // below uses its own reporter on the shared services.
  options_.network_program = programs[0];
  StartReporter({});
  for (const auto& program : programs) {
    NodeState reporter(std::make_shared<FixedDiscovery>(std::vector<discovery::Address>{}), "3.2.1", node_,
                       NodeStateOptions{options_.version_file, program, 300ms});
    reporter.InitConfiguration(root_);
    ASSERT_TRUE(reporter.Start(*services_).ok());
    auto started = std::chrono::steady_clock::now();
    auto report = nlohmann::ordered_json::parse(reporter.BuildReport());
    // The timeout ends the sleeping program's run, so the report comes well before its 5 s sleep
    // would end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << program;
    // With no endpoints configured, the endpoints key stays null rather than an empty array.
    EXPECT_TRUE(report["endpoints"].is_null()) << program;
    EXPECT_EQ(report["nodePlatformData"], nlohmann::ordered_json::object()) << program;
    EXPECT_EQ(report["hwVersion"], "2.1");
    reporter.Close();
  }
}

// A network-information output or a stored record that does not decode is logged; the report
// still goes out, with the output's text members and the endpoint's minimal record.
TEST_F(NodeStateTest, UndecodableProgramOutputAndStoredRecordAreLoggedAndTheReportGoesOn) {
  application::testing::LogCapture logs;
  // rssi is a number, so it becomes the decode error while ip is kept.
  options_.network_program = FakeProgram("printf '{\"ip\":\"192.0.2.7\",\"rssi\":-70}'");
  const std::string id = "AA:BB:CC:DD:EE:01";
  // upTime holds the text "77", so the whole record fails to decode.
  const std::string stored = R"({"address":"AA:BB:CC:DD:EE:01","lastCommunicated":1700000100,"upTime":"77"})";
  ASSERT_TRUE(storage_->Put(kStateBucket, id, stored).ok());
  StartReporter({Endpoint(3, id)});

  auto report = nlohmann::ordered_json::parse(reporter_->BuildReport());
  EXPECT_EQ(report["nodePlatformData"].dump(), R"({"ip":"192.0.2.7"})");
  EXPECT_EQ(report["endpoints"].dump(),
            R"([{"address":"AA:BB:CC:DD:EE:01","endpointNum":3,"lastCommunicated":0,"lastConsumed":0,)"
            R"("lastBatteryReading":0,"fwVersion":"","upTime":0}])");
  const std::string output_line = R"([ERROR][context=NODE_STATE] failed unmarshal )"
                                  R"([network_data={"ip":"192.0.2.7","rssi":-70}] with [error=rssi: )";
  const std::string record_line =
      "[ERROR][context=NODE_STATE] failed un marshaling ep state from storage with error upTime: ";
  // One report logs each failure exactly once.
  EXPECT_EQ(logs.Matching(output_line).size(), 1u);
  EXPECT_EQ(logs.Matching(record_line).size(), 1u);

  // An endpoint-connected event for that record is dropped, as for any record that does not decode.
  services_->Pubsub()->Publish(pubsub::TopicNodeEvents, Connected(id, 4000, {}));
  // Waits until the event task has logged the failed decode of the stored record.
  for (auto deadline = std::chrono::steady_clock::now() + 3s;
       logs.Matching("failed unmarshaling date with error upTime: ").empty() &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(logs.Matching("failed unmarshaling date with error upTime: ").size(), 1u);
  // The stored text is unchanged byte for byte, so the event wrote nothing.
  EXPECT_EQ(*storage_->Get(kStateBucket, id), stored);
}

// A report runs the network-information program before it reads the endpoint records: the
// program's failure is logged before the missing record is.
TEST_F(NodeStateTest, TheNetworkProgramRunsBeforeTheRecordsAreRead) {
  application::testing::LogCapture logs;
  // The program fails with exit 3, and no record is stored for the endpoint, so one report logs
  // both failures.
  options_.network_program = FakeProgram("exit 3");
  StartReporter({Endpoint(1, "AA:BB:CC:DD:EE:01")});
  reporter_->BuildReport();
  std::vector<std::string> lines;
  for (const std::string& line : logs.Lines()) {
    if (line.find("failed getting") != std::string::npos) lines.push_back(line);
  }
  // There are exactly two lines: the program's failure first, then the missing record.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("failed getting network data from script"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("failed getting ep AA:BB:CC:DD:EE:01 status from storage"), std::string::npos) << lines[1];
}

TEST_F(NodeStateTest, ConnectedEventsUpdateTheStoredRecord) {
  StartReporter({Endpoint(1, "aa:bb:cc:dd:ee:01")});
  auto bus = services_->Pubsub();
  const std::string id = "AA:BB:CC:DD:EE:01";

  // With no consumedSamplesAmount, lastConsumed keeps the 0 that a new record starts with.
  bus->Publish(pubsub::TopicNodeEvents, Connected(id, 1000, {{"batteryMv", 3000.5}, {"upTimeSec", 60}}));
  auto record = WaitForRecord(id, [](const nlohmann::json& r) { return r["lastCommunicated"] == 1000; });
  EXPECT_EQ(record["lastConsumed"], 0);
  EXPECT_EQ(record["lastBatteryReading"], 3000.5);
  EXPECT_EQ(record["upTime"], 60);
  EXPECT_EQ(record["fwVersion"], "1.4.0");
  EXPECT_EQ(record["address"], id);

  // A positive count sets lastConsumed to the event time, 2000.
  bus->Publish(pubsub::TopicNodeEvents, Connected(id, 2000, {{"consumedSamplesAmount", 3}}));
  record = WaitForRecord(id, [](const nlohmann::json& r) { return r["lastCommunicated"] == 2000; });
  EXPECT_EQ(record["lastConsumed"], 2000);
  EXPECT_EQ(record["lastBatteryReading"], 3000.5) << "absent values keep the stored ones";
  EXPECT_EQ(record["upTime"], 60);

  // A zero count keeps lastConsumed at 2000, and the text "bad" is not read as a battery value,
  // while upTimeSec still applies.
  bus->Publish(pubsub::TopicNodeEvents,
               Connected(id, 3000, {{"consumedSamplesAmount", 0}, {"batteryMv", "bad"}, {"upTimeSec", 90}}));
  record = WaitForRecord(id, [](const nlohmann::json& r) { return r["lastCommunicated"] == 3000; });
  EXPECT_EQ(record["lastConsumed"], 2000);
  EXPECT_EQ(record["lastBatteryReading"], 3000.5) << "a value of the wrong type is skipped";
  EXPECT_EQ(record["upTime"], 90);

  // The lower-case configured address finds the record stored under the ID.
  auto report = nlohmann::json::parse(reporter_->BuildReport());
  EXPECT_EQ(report["endpoints"][0]["lastCommunicated"], 3000);
  EXPECT_EQ(report["endpoints"][0]["endpointNum"], 1);

  // A record that does not decode drops the event and stays as it was.
  ASSERT_TRUE(storage_->Put(kStateBucket, id, "garbage").ok());
  bus->Publish(pubsub::TopicNodeEvents, Connected(id, 4000, {}));
  // The test waits for this new address's record as the sign that the earlier event for the
  // garbage record was handled too.
  bus->Publish(pubsub::TopicNodeEvents, Connected("AA:BB:CC:DD:EE:09", 4000, {}));
  WaitForRecord("AA:BB:CC:DD:EE:09", [](const nlohmann::json& r) { return r["lastCommunicated"] == 4000; });
  EXPECT_EQ(*storage_->Get(kStateBucket, id), "garbage");
}

TEST_F(NodeStateTest, TriggeredReportsAreLimitedAndCarryTheMqttState) {
  StartReporter({});
  auto bus = services_->Pubsub();

  // Published before the configuration message, so the report it triggers carries mqttConnected
  // true.
  bus->Publish(pubsub::TopicNodeEvents, std::make_shared<pubsub::MqttStatusCheckMessage>(true));
  bus->Publish(pubsub::TopicNodeEvents, std::make_shared<ConfigurationMessage>());
  auto first = NextReport();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Topic, "state");
  EXPECT_TRUE(first->Persist);
  EXPECT_FALSE(first->NewFlowTag);
  EXPECT_FALSE(first->NoBaseTopic);
  EXPECT_EQ(nlohmann::json::parse(first->Data)["mqttConnected"], true);

  // Within the window: the second makes no report but resets the limiter; the third reports.
  bus->Publish(pubsub::TopicNodeEvents, std::make_shared<ConfigurationMessage>());
  bus->Publish(pubsub::TopicNodeEvents, std::make_shared<pubsub::MqttStatusCheckMessage>(false));
  // The limiter reset by the second message lets this third message report, and its report sees
  // the status set just before it.
  bus->Publish(pubsub::TopicNodeEvents, std::make_shared<ConfigurationMessage>());
  auto third = NextReport();
  ASSERT_TRUE(third);
  EXPECT_EQ(nlohmann::json::parse(third->Data)["mqttConnected"], false);
  EXPECT_FALSE(NextReport(300ms)) << "the refused message made a report";

  // A refused node update makes no report and leaves the limiter: the next one is refused too.
  bus->Publish(pubsub::TopicNodeEvents, std::make_shared<pubsub::NodeUpdateMessage>("done"));
  bus->Publish(pubsub::TopicNodeEvents, std::make_shared<pubsub::NodeUpdateMessage>("done"));
  // Both updates fall inside the window opened by the third configuration's report.
  EXPECT_FALSE(NextReport(300ms));
}

TEST_F(NodeStateTest, PeriodicReportsComeEveryIntervalAndStopAtClose) {
  // A 50 ms interval makes periodic reports come quickly enough for the test to wait for two.
  LoadFile("[stating]\ninterval = \"50ms\"\n");
  StartReporter({});
  ASSERT_TRUE(NextReport());
  ASSERT_TRUE(NextReport());
  reporter_->Close();
  // Drains reports queued before Close returned, so only a report published after Close would be
  // received.
  while (mqtt_->TryReceive()) {
  }
  EXPECT_FALSE(NextReport(200ms));
}

}  // namespace
}  // namespace tyvo::node_state
