/*
 * Tests the configurator's sections through RunSection. Each case decodes JSON into the message
 * kind its section takes, runs one section on a store, and compares what the agent's TOML reader
 * reads back with the expected keys. The checks cover the running order, the exact keys and
 * restart request per present field, silence for absent parts, and refusals that leave the store
 * empty. They also cover rejection of the wrong message kind, a store that refuses a key, and
 * typed reads of the written values by the components' own declarations.
 */
#include "agent/components/configurator/sections/sections.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "agent/components/configurator/sections/testing/run_section.h"
#include "agent/config/config.h"
#include "agent/config/store.h"

namespace tyvo::configurator {
namespace {

using namespace std::chrono_literals;
using config::Value;
using Keys = std::map<std::string, Value>;

// The cloud section is not among the document sections, so it is matched apart. A name found
// nowhere fails the test. Moving a section out is harmless because DocumentSections builds a new
// list each call.
std::unique_ptr<Configurator> SectionNamed(std::string_view name) {
  if (name == "cloud_config_configurator") return CloudSection();
  for (auto& section : DocumentSections()) {
    if (section->Name() == name) return std::move(section);
  }
  ADD_FAILURE() << "no section " << name;
  return nullptr;
}

// Only the cloud section takes the configuration service's answer; every other section takes a
// document.
pubsub::MessagePtr MessageFor(std::string_view section, std::string_view json) {
  return section == "cloud_config_configurator" ? CloudMessage(json) : DocumentMessage(json);
}

// The document holding exactly these keys, as the agent reads it.
config::Value::Table Holding(const Keys& keys) {
  // The expected table takes the same path as the actual one: the keys are set in an empty store
  // and read back through AgentReads. Both sides therefore compare with the same types and layout,
  // for example 600s as a duration.
  tomledit::Document expected;
  // A key the store refuses fails the test, naming that key.
  for (const auto& [key, value] : keys) EXPECT_TRUE(expected.Set(key, value).ok()) << key;
  return AgentReads(expected);
}

// The expected names pin both the members and their order, so reordering DocumentSections fails
// here.
TEST(SectionsTest, RunInTheConfiguratorsOrder) {
  std::vector<std::string> names;
  for (const auto& section : DocumentSections()) names.push_back(section->Name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"endpoints_configurator", "strategy_configurator", "samples_upload_configurator",
                                      "clients_configurator", "scanner_configurator", "dns_check_configurator"}));
  EXPECT_EQ(CloudSection()->Name(), "cloud_config_configurator");
}

// One successful section run and what it must leave behind.
struct SetCase {
  std::string section;
  std::string json;
  Keys keys;  // exactly the keys written
  // Whether the section must have asked for a restart.
  bool restart;
};

TEST(SectionsTest, EachSectionWritesExactlyItsPresentFields) {
  // In the {"randomStrategyConf":{}} case only the name is written, and the name is set without a
  // restart, so restart is false. An empty samples part, or an empty cloud answer, writes nothing
  // and asks nothing. The Azure case expects the hub name under
  // clients.iot_mqtt.google_iot_registry.
  const std::vector<SetCase> cases = {
      {"strategy_configurator",
       R"({"naiveStrategyConf":{"parallelSlotsAmount":2,"freeSleepDurationSeconds":600,"backOffSleepDurationSeconds":60}})",
       {{"collector.strategy_name", "naive"},
        {"collector.strategy.naive.free_sleep", 600s},
        {"collector.strategy.naive.backoff_sleep", 60s},
        {"collector.strategy.naive.ep_slots", 2}},
       true},
      // Both strategies: only the naive one.
      {"strategy_configurator",
       R"({"naiveStrategyConf":{"parallelSlotsAmount":3},"randomStrategyConf":{"maxSlots":4}})",
       {{"collector.strategy_name", "naive"}, {"collector.strategy.naive.ep_slots", 3}},
       true},
      // The name alone takes effect at the next start, without a restart of its own.
      {"strategy_configurator", R"({"randomStrategyConf":{}})", {{"collector.strategy_name", "random"}}, false},
      {"strategy_configurator",
       R"({"randomStrategyConf":{"zeroSlotSeconds":0,"edgeSeconds":30,"maxSlots":5,"zeroSlots":0,"errorSleepTime":600}})",
       {{"collector.strategy_name", "random"},
        {"collector.strategy.random.zero_slot_seconds", 0},
        {"collector.strategy.random.edge_seconds", 30},
        {"collector.strategy.random.max_slots", 5},
        {"collector.strategy.random.zero_slots", 0},
        {"collector.strategy.random.error_sleep_time", 600}},
       true},
      {"samples_upload_configurator",
       R"({"samplesUploadConf":{"sampleUploaderToggle":true,"packerToggle":false}})",
       {{"sample_uploader.toggle", true}, {"packer.toggle", false}},
       true},
      {"samples_upload_configurator", R"({"samplesUploadConf":{}})", {}, false},
      {"clients_configurator",
       R"({"clientsConfiguration":{"iotMqttBroker":"ssl://broker:8883","otaDistributionChannel":"beta",)"
       R"("otaMaxDelay":0,"cloudConfigToggle":false,"cloudConfigInterval":900,"cloudConfigRandomization":0}})",
       {{"clients.iot_mqtt.broker_uri", "ssl://broker:8883"},
        {"clients.ota.distribution_channel", "beta"},
        {"clients.ota.max_delay", 0},
        {"clients.iot_config.cloud_configurator_toggle", false},
        {"clients.iot_config.cloud_configurator_interval", 900},
        {"clients.iot_config.cloud_configurator_randomization", 0}},
       true},
      {"scanner_configurator", R"({"scannerConf":{"scanToggle":false}})", {{"scanner.toggle", false}}, true},
      {"scanner_configurator",
       R"({"scannerConf":{"roundHourScanToggle":true,"scanWhileConsumption":false,"scanWhileRoundHourConsumption":true,)"
       R"("adapterIndex":1,"scanIntervalSeconds":45,"rollingTimeWindowDuration":"1h30m"}})",
       {{"scanner.round_hour_scan_toogle", true},
        {"scanner.scan_while_consumption", false},
        {"scanner.scan_while_round_hour_consumption", true},
        {"scanner.adapter_index", 1},
        {"scanner.scan_interval_seconds", 45},
        {"scanner.rolling_window", "1h30m"}},
       true},
      {"dns_check_configurator",
       R"({"dnsCheckConfiguration":{"domains":["a.example:443","b.example:80"],"checkAndUploadInterval":60,)"
       R"("maxResolvedIPs":1,"toggle":true}})",
       {{"dns_check.domains", std::vector<std::string>{"a.example:443", "b.example:80"}},
        {"dns_check.check_and_upload_interval_seconds", 60},
        {"dns_check.max_resolved_ips", 1},
        {"dns_check.toggle", true}},
       true},
      {"cloud_config_configurator",
       R"({"cloudConfiguration":{"version":4,"cloudProvider":"Azure","iotMqttBroker":"ssl://hub:8883",)"
       R"("azureConfig":{"azureApiVersion":"2021-04-12","iotHubName":"hub-1"}}})",
       {{"clients.iot_mqtt.cloud_provider", "Azure"},
        {"clients.iot_mqtt.broker_uri", "ssl://hub:8883"},
        {"clients.iot_mqtt.api_version", "2021-04-12"},
        {"clients.iot_mqtt.google_iot_registry", "hub-1"}},
       true},
      {"cloud_config_configurator",
       R"({"cloudConfiguration":{"version":5,"cloudProvider":"GCP"}})",
       {{"clients.iot_mqtt.cloud_provider", "GCP"}},
       true},
      {"cloud_config_configurator", R"({})", {}, false},
  };
  // A new store per case keeps earlier keys out of each comparison.
  for (const SetCase& c : cases) {
    // Labels every failure in this iteration with the section and its JSON.
    SCOPED_TRACE(c.section + " " + c.json);
    tomledit::Document store;
    Outcome outcome = RunSection(*SectionNamed(c.section), MessageFor(c.section, c.json), store);
    // ASSERT leaves the test body, so the cases after a failing run are not checked.
    ASSERT_TRUE(outcome.error.ok()) << outcome.error.message();
    EXPECT_EQ(outcome.restart, c.restart);
    // Whole-table equality makes an extra key fail as surely as a missing one, which is the
    // "exactly" of the test name.
    EXPECT_EQ(AgentReads(store), Holding(c.keys));
  }
}

// All document sections share one store. The document carries configVersion and an empty
// cloudConfiguration, and the test requires that no section writes anything or asks a restart for
// it.
TEST(SectionsTest, AbsentPartsWriteNothing) {
  tomledit::Document store;
  for (const auto& section : DocumentSections()) {
    Outcome outcome = RunSection(*section, DocumentMessage(R"({"configVersion":3,"cloudConfiguration":{}})"), store);
    EXPECT_TRUE(outcome.error.ok()) << section->Name() << ": " << outcome.error.message();
    EXPECT_FALSE(outcome.restart) << section->Name();
  }
  // With the store shared, one emptiness check at the end covers every section.
  EXPECT_TRUE(AgentReads(store).empty());
}

struct RefusedCase {
  std::string section;
  std::string json;
  std::string message;
};

// Validation runs before any KeySetter exists, so a refused part must leave no key and no restart
// request.
TEST(SectionsTest, ARefusedPartSetsNothing) {
  // The messages are compared character for character, so any change to a validator's wording
  // breaks these cases. The random strategy's message carries no prefix, because ConfigureRandom
  // returns the validation message as is.
  const std::vector<RefusedCase> cases = {
      {"strategy_configurator", R"({"naiveStrategyConf":{"parallelSlotsAmount":0,"freeSleepDurationSeconds":600}})",
       "failed validating naive strategy congfig with error: must have at least 1 slot"},
      {"strategy_configurator", R"({"naiveStrategyConf":{"backOffSleepDurationSeconds":59}})",
       "failed validating naive strategy congfig with error: cannot send to sleep for less than 1 minute"},
      {"strategy_configurator", R"({"randomStrategyConf":{"maxSlots":2,"errorSleepTime":30}})",
       "cannot send to sleepon error on lest then [minimum=60] [wanted=30]"},
      {"clients_configurator", R"({"clientsConfiguration":{"otaDistributionChannel":"x","iotMqttBroker":"host:1883"}})",
       "failed validating clients config with error: broker_uri format is incorrect"},
      {"clients_configurator", R"({"clientsConfiguration":{"cloudConfigInterval":0}})",
       "failed validating clients config with error: zero cloud config polling interval not allowed - to toggle "
       "off use toggle param instead"},
      {"scanner_configurator", R"({"scannerConf":{"scanToggle":true,"adapterIndex":-1}})",
       "failed validating scanner config with error: adapter index cannot be negative"},
      {"scanner_configurator", R"({"scannerConf":{"scanToggle":true,"rollingTimeWindowDuration":"-24h"}})",
       R"(failed validating scanner config with error: rolling time window duration cannot be less than 1s )"
       R"([wanted="-24h"])"},
      {"clients_configurator", R"({"clientsConfiguration":{"otaMaxDelay":5,"otaDistributionChannel":"a\r\nb"}})",
       "failed validating clients config with error: control characters in ota distribution channel not allowed"},
      {"dns_check_configurator", R"({"dnsCheckConfiguration":{"toggle":true,"maxResolvedIPs":0}})",
       "failed validating dns check config with error: not positive maxResolvedIPs not allowed"},
      {"cloud_config_configurator",
       R"({"cloudConfiguration":{"version":2,"cloudProvider":"azure","iotMqttBroker":"x"}})",
       "failed validating cloud config with error: unsupported cloud provider: [azure]"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.section + " " + c.json);
    // A fresh store per case, so emptiness is checked for this refusal alone.
    tomledit::Document store;
    Outcome outcome = RunSection(*SectionNamed(c.section), MessageFor(c.section, c.json), store);
    EXPECT_EQ(outcome.error.message(), c.message);
    EXPECT_FALSE(outcome.restart);
    EXPECT_TRUE(AgentReads(store).empty());
  }
}

// Every document section must refuse the cloud answer, and the cloud section must refuse a
// document or a null message. The error shows the received type as printed with %v.
TEST(SectionsTest, EachSectionTakesOnlyItsMessageType) {
  tomledit::Document store;
  for (const auto& section : DocumentSections()) {
    Outcome outcome = RunSection(*section, CloudMessage(R"({"cloudConfiguration":{"version":1}})"), store);
    EXPECT_EQ(outcome.error.message(), "unsupported configuration type: [8]") << section->Name();
  }
  EXPECT_EQ(RunSection(*CloudSection(), DocumentMessage("{}"), store).error.message(),
            "unsupported configuration type: [7]");
  EXPECT_EQ(RunSection(*CloudSection(), nullptr, store).error.message(), "unsupported configuration type: [<nil>]");
}

TEST(SectionsTest, AKeyTheStoreCannotTakeFailsTheSection) {
  // "scanner = 5" makes scanner a plain value, so setting scanner.toggle fails inside the store.
  // The section returns the store's error, and because a restart is asked only after a successful
  // set, none is asked.
  auto store = tomledit::Document::Parse("scanner = 5\n", "node.toml");
  ASSERT_TRUE(store.ok());
  Outcome outcome = RunSection(*SectionNamed("scanner_configurator"),
                               DocumentMessage(R"({"scannerConf":{"scanToggle":true}})"), *store);
  EXPECT_EQ(outcome.error.message(), "key scanner is not a table");
  EXPECT_FALSE(outcome.restart);
}

// The components' own declarations read what the sections wrote.
TEST(SectionsTest, TheAgentReadsTheWrittenValuesAsItsComponentsExpect) {
  // One document with parts for several sections runs through all six sections in order on one
  // store, as the configurator would run them.
  tomledit::Document store;
  const std::string document =
      R"({"naiveStrategyConf":{"freeSleepDurationSeconds":600},"randomStrategyConf":{"errorSleepTime":600},)"
      R"("scannerConf":{"roundHourScanToggle":false,"rollingTimeWindowDuration":"2h"},)"
      R"("dnsCheckConfiguration":{"domains":["a.example:443"]},"clientsConfiguration":{"otaMaxDelay":30}})";
  for (const auto& section : DocumentSections()) {
    ASSERT_TRUE(RunSection(*section, DocumentMessage(document), store).error.ok()) << section->Name();
  }
  auto text = store.ToText();
  ASSERT_TRUE(text.ok());
  // The naive free sleep of 600 seconds is written as a duration, which the text shows as "10m0s".
  EXPECT_NE(text->find("free_sleep = \"10m0s\""), std::string::npos) << *text;

  auto agent_store = std::make_shared<config::Store>();
  agent_store->SetFileValues(AgentReads(store));
  // Reads the written table as components do, with typed defaults. Each default differs from the
  // written value, so each check tells a written key from a missing one; for example,
  // round_hour_scan_toogle defaults to true but reads false.
  config::Config root(agent_store, "", config::UnmarshalDefault::kRegister);
  EXPECT_EQ(root.V("collector.strategy_name").Default("random").String().Get(), "naive");
  EXPECT_EQ(root.V("collector.strategy.naive.free_sleep").Default(Duration(1s)).Duration().Get(), 600s);
  // The default 1 is expected because the strategy section applied only the naive part and never
  // wrote error_sleep_time.
  EXPECT_EQ(root.V("collector.strategy.random.error_sleep_time").Default(1).Int().Get(), 1)
      << "the random part is ignored beside the naive one";
  EXPECT_EQ(root.V("scanner.round_hour_scan_toogle").Default(true).Bool().Get(), false);
  EXPECT_EQ(root.V("scanner.rolling_window").Default(Duration(1h)).Duration().Get(), 2h);
  EXPECT_EQ(root.V("clients.ota.max_delay").Default(300).Int().Get(), 30);
  std::vector<std::string> domains;
  ASSERT_TRUE(root.V("dns_check.domains").Unmarshal(domains).ok());
  EXPECT_EQ(domains, std::vector<std::string>{"a.example:443"});

  // Alone, the random part writes error_sleep_time as the plain integer 600, not as a duration.
  tomledit::Document random_store;
  ASSERT_TRUE(RunSection(*SectionNamed("strategy_configurator"),
                         DocumentMessage(R"({"randomStrategyConf":{"errorSleepTime":600}})"), random_store)
                  .error.ok());
  EXPECT_EQ(random_store.Get("collector.strategy.random.error_sleep_time"), Value(600));
}

}  // namespace
}  // namespace tyvo::configurator
