/*
 * Tests for ConfiguratorRunner that drive it from outside, as the agent would. The fixture writes
 * a TOML file, loads the same text into a config store, builds a runner from fake or real
 * sections, and starts it with test component services and a bus. Tests then publish documents on
 * the node-events topic and check the log lines, the kill queue, the rewritten file and its
 * backups. A fake HTTP service answers every cloud fetch with a status and body the test can
 * change. StartRunner must run before any Publish, and TearDown drops the runner before closing
 * the services its tasks use.
 */
#include "agent/components/configurator/runner/runner.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/configurator/models/remote_config_json.h"
#include "agent/components/configurator/runner/testing/file_checks.h"
#include "agent/components/configurator/sections/sections.h"
#include "agent/config/store.h"
#include "agent/config/toml_reader.h"
#include "agent/pubsub/messages.h"
#include "agent/pubsub/metric_message.h"
#include "libs/base/base64.h"
#include "libs/base/replace_file.h"
#include "libs/base/text.h"
#include "libs/clients/service/testing/fake_service.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::configurator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::CloudConfigurationData;
using models::ConfigurationData;

// A section whose work the test gives.
class FakeSection final : public Configurator {
 public:
  FakeSection(std::string name, std::function<Error(Context&)> run) : name_(std::move(name)), run_(std::move(run)) {}
  std::string Name() const override { return name_; }
  // Forwards the runner's context to the test's function; a non-ok Error makes the runner reject
  // the whole document and skip the sections after this one.
  Error Run(Context& context) const override { return run_(context); }

 private:
  std::string name_;
  std::function<Error(Context&)> run_;
};

// The cast is unchecked, so only sections in the ConfigurationData list may call this; the cloud
// section receives a CloudConfigurationData instead.
const ConfigurationData& Document(Context& context) {
  return static_cast<const ConfigurationData&>(*context.GetNewRemoteConf());
}

// Sets `key` to the document's version and asks for a restart when `restart`.
std::unique_ptr<Configurator> VersionWriter(std::string name, std::string key, bool restart) {
  // Key and flag are captured by value because the lambda runs on the polling task long after this
  // call returns.
  return std::make_unique<FakeSection>(std::move(name), [key, restart](Context& context) {
    // Writes the version as an integer: document 5 with key "scanner.toggle" leaves scanner.toggle
    // = 5. A failed Set becomes the section's error.
    if (Error set = context.GetNewLocalConf().Set(key, config::Value(Document(context).ConfigVersion)); !set.ok()) {
      return set;
    }
    // The restart is asked for only after the value was set.
    if (restart) context.ScheduleAppRestart();
    return Error();
  });
}

// The cloud section as the agent's: the broker from the answer, and a restart.
std::unique_ptr<Configurator> CloudBrokerWriter() {
  return std::make_unique<FakeSection>("cloud_config_configurator", [](Context& context) {
    const auto& data = static_cast<const CloudConfigurationData&>(*context.GetNewRemoteConf());
    // Sets the lowercase key, yet the file keeps its spelling "Broker_URI" with the new value, so
    // Set matches an existing key whatever its case.
    if (Error set = context.GetNewLocalConf().Set("clients.iot_mqtt.broker_uri", *data.CloudConfig->IotMqttBroker);
        !set.ok()) {
      return set;
    }
    // Asks for a restart on every successful run, which is why the cloud test waits for a kill.
    context.ScheduleAppRestart();
    return Error();
  });
}

using tyvo::testing::ModeOf;
using tyvo::testing::ReadText;

// The bytes of a base64url text without padding (a JWT part).
std::string Base64UrlDecode(std::string text) {
  // Maps the URL alphabet back to the standard one; padding then brings the length to a multiple
  // of four, so a 10-character part gains two '='.
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  // A text that does not decode becomes "null", which parses as JSON null and fails the object
  // check in the cloud test instead of throwing.
  return Base64Decode(text).value_or("null");
}

// Every leaf of a table under its dotted key; lists are leaves.
void Flatten(const config::Value::Table& table, const std::string& prefix, std::map<std::string, config::Value>& out) {
  // Recurses only into tables; an array of tables such as discovery.endpoints is not a Table, so
  // it is compared whole as one leaf.
  for (const auto& [key, value] : table) {
    // Top-level keys have no prefix, so "config" then "version" gives "config.version".
    std::string dotted = prefix.empty() ? key : prefix + "." + key;
    if (const auto* inner = value.If<config::Value::Table>()) {
      Flatten(*inner, dotted, out);
    } else {
      out[dotted] = value;
    }
  }
}

// The dotted keys whose values differ between two files as the agent reads them.
std::set<std::string> ChangedKeys(const std::string& before_text, const std::string& after_path) {
  // The old state is parsed from text because the file on disk has already been replaced; the new
  // one is read by the agent's own reader.
  auto before = config::ParseToml(before_text, "before");
  auto after = config::ReadTomlFile(after_path);
  EXPECT_TRUE(before.ok() && after.ok());
  // A parse failure is recorded above and yields an empty set, so the caller's comparison fails
  // too instead of reading a bad result.
  if (!before.ok() || !after.ok()) return {};
  std::map<std::string, config::Value> old_leaves, new_leaves;
  Flatten(*before, "", old_leaves);
  Flatten(*after, "", new_leaves);
  std::set<std::string> changed;
  // Catches keys that are new or whose values differ.
  for (const auto& [key, value] : new_leaves) {
    if (!old_leaves.contains(key) || old_leaves[key] != value) changed.insert(key);
  }
  // Catches keys that were removed.
  for (const auto& [key, value] : old_leaves) {
    if (!new_leaves.contains(key)) changed.insert(key);
  }
  return changed;
}

// Polls every 2 ms until the deadline, then checks once more so a condition that turns true at the
// very end still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(2ms)) {
    if (condition()) return true;
  }
  return condition();
}

class ConfiguratorRunnerTest : public ::testing::Test {
 protected:
  // Every runner in a test shares one key folder with freshly generated RSA secrets; a failed
  // ASSERT here stops the test before it runs.
  void SetUp() override {
    folder_ = tyvo::testing::MakeTempFolder("tyvo_configurator.");
    // No ".toml" at the end: the file is read as TOML whatever its name.
    toml_path_ = folder_ / "node-config";
    auto secret = secrets::NewSecreter((folder_ / "keys").string());
    ASSERT_TRUE(secret.ok());
    secret_ = *secret;
    ASSERT_TRUE(secret_->GenerateRSASecrets().ok());
  }

  // The runner is destroyed first so its tasks are joined before the services and bus they use are
  // closed, then the folder is removed.
  void TearDown() override {
    runner_.reset();
    if (services_) services_->Close();
    fs::remove_all(folder_);
  }

  // The agent's file: mixed-case keys, an array of tables, both versions 3, the fetch settings.
  std::string Original(const std::string& fetch =
                           "cloud_configurator_toggle = false\n"
                           "cloud_configurator_randomization = 0\n") const {
    // The three %s receive, in order, the backup folder, the fetch-setting lines and the fake
    // service's URL. The default fetch settings turn the periodic fetch off with no random wait.
    return Format(R"(title = "node"

[backup]
path = "%s"

[clients.iot_config]
%s
[clients.iot_mqtt]
Broker_URI = "ssl://old:1883:x"

[clients.iot_service]
url = "%s"

[config]
version = 3

[config.cloud_config]
version = 3

[[discovery.endpoints]]
address = "AA:BB:CC:DD:EE:01"
deviceId = 0
deviceType = "ble"
endpointNum = 1
)",
                  (folder_ / "backups").string(), fetch, service_.url());
  }

  // Order matters: InitConfiguration reads the store before the services exist, and the metrics
  // subscription is made before Start so any metric the runner sends reaches the queue.
  void StartRunner(std::vector<std::unique_ptr<Configurator>> sections, std::unique_ptr<Configurator> cloud = nullptr,
                   RunnerOptions options = {}, std::string original = "") {
    // An empty text stands for the default Original().
    original_ = original.empty() ? Original() : original;
    std::ofstream(toml_path_) << original_;
    auto table = config::ParseToml(original_, "test");
    ASSERT_TRUE(table.ok()) << table.error().message();
    // The store holds the same values as the file, so the runner's settings match what it will
    // later reread from disk.
    store_->SetFileValues(std::move(table).value());
    store_->SetDefault("config.toml", toml_path_.string());
    // Without a cloud section the runner gets CloudBrokerWriter.
    if (!cloud) cloud = CloudBrokerWriter();
    // The node id "node-1" appears later in the request path and in the JWT's "jti" claim.
    runner_ = std::make_unique<ConfiguratorRunner>([] { return std::string("node-1"); }, std::move(sections),
                                                   std::move(cloud), std::move(options));
    runner_->InitConfiguration(root_);
    services_ = std::make_unique<application::testing::ComponentServices>(root_, bus_);
    services_->SetSecreter(secret_);
    ASSERT_TRUE(bus_->Subscribe(pubsub::TopicMetrics, metrics_).ok());
    Error started = runner_->Start(*services_);
    ASSERT_TRUE(started.ok()) << started.message();
  }

  // The document carries only its version unless `fill` adds parts; it goes on the topic the
  // runner subscribes to.
  void Publish(std::int64_t version, std::function<void(ConfigurationData&)> fill = nullptr) {
    auto document = std::make_shared<ConfigurationData>();
    document->ConfigVersion = version;
    if (fill) fill(*document);
    bus_->Publish(pubsub::TopicNodeEvents, document);
  }

  // `count` lets a test wait for the Nth occurrence of a line that appears more than once.
  bool WaitLog(const std::string& text, std::size_t count = 1) {
    return WaitUntil([&] { return log_.Matching(text).size() >= count; });
  }
  // The position of the first line holding `text`, or npos.
  std::size_t LineOf(const std::string& text) const {
    // Returns the first matching line's index so tests can compare the order in which log lines
    // appeared.
    auto lines = log_.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return i;
    }
    return std::string::npos;
  }

  bool KillReceived(std::chrono::milliseconds timeout = 20s) {
    // Takes the message off the kill queue; a value means the runner asked for a restart.
    return runner_->KillChan()->ReceiveFor(timeout).value.has_value();
  }

  // Backups go to "<version>_<type>": "5_7" is ConfigurationData version 5, "4_8" is
  // CloudConfigurationData version 4.
  fs::path BackupOf(const std::string& name) const { return folder_ / "backups" / name / "sarn_node.toml"; }

  application::testing::LogCapture log_;
  // The server thread reads status and body under the mutex while tests change them; the default
  // 404 with an empty body is what the runner logs as an empty cloud configuration.
  service::FakeService service_{[this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(answer_mu_);
    res.status = answer_status_;
    res.set_content(answer_body_, "application/json");
  }};
  std::mutex answer_mu_;
  int answer_status_ = 404;
  std::string answer_body_;

  fs::path folder_;
  fs::path toml_path_;
  std::string original_;
  std::shared_ptr<secrets::NodeSecret> secret_;
  std::shared_ptr<config::Store> store_ = std::make_shared<config::Store>();
  // root_ is built from store_, which works only because store_ is declared, and so initialized,
  // first.
  config::Config root_{store_, "", config::UnmarshalDefault::kRegister};
  // A test may replace the bus before StartRunner, as the slow-application test does.
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  std::shared_ptr<pubsub::MessageQueue> metrics_ = std::make_shared<pubsub::MessageQueue>(100);
  std::unique_ptr<application::testing::ComponentServices> services_;
  std::unique_ptr<ConfiguratorRunner> runner_;
};

TEST_F(ConfiguratorRunnerTest, NewerDocumentIsBackedUpWrittenDurablyAndRestartsTheAgent) {
  std::vector<std::unique_ptr<Configurator>> sections;
  // Sets a duration and asks for a restart; the Error of the Set is returned only after the
  // restart was requested.
  sections.push_back(std::make_unique<FakeSection>("strategy_configurator", [](Context& context) {
    Error set = context.GetNewLocalConf().Set("collector.strategy.naive.free_sleep", config::Value(600s));
    context.ScheduleAppRestart();
    return set;
  }));
  sections.push_back(VersionWriter("scanner_configurator", "scanner.toggle", false));
  StartRunner(std::move(sections));
  // A stale, unparsable next-file is left in place; the runner must overwrite it, and it must be
  // gone afterwards.
  std::ofstream(toml_path_.string() + ".next.toml") << "stale = [";  // left by a crash

  Publish(5);
  ASSERT_TRUE(KillReceived()) << ::testing::PrintToString(log_.Lines());

  std::size_t start = LineOf("START running configurator strategy_configurator");
  std::size_t done = LineOf("DONE running configurator strategy_configurator");
  std::size_t second = LineOf("DONE running configurator scanner_configurator");
  std::size_t finished = LineOf("Configuration is done from version 3 to version 5");
  std::size_t restarting = LineOf("configuration runner is restarting the app");
  ASSERT_NE(restarting, std::string::npos);
  // Sections run in their given order, and the final log line comes before the restart request.
  EXPECT_TRUE(start < done && done < second && second < finished && finished < restarting);

  // The new file: read back by the agent's reader, 0600, untouched keys spelled as before.
  auto written = config::ReadTomlFile(toml_path_.string());
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(ModeOf(toml_path_), 0600u);
  EXPECT_FALSE(fs::exists(toml_path_.string() + ".next.toml"));
  // Applying the same three Sets to the original through tomledit gives the expected bytes, so the
  // file must differ from the original in those keys alone.
  auto expected = tomledit::Document::Parse(original_, "original");
  ASSERT_TRUE(expected.ok());
  ASSERT_TRUE(expected->Set("collector.strategy.naive.free_sleep", config::Value(600s)).ok());
  ASSERT_TRUE(expected->Set("scanner.toggle", config::Value(5)).ok());
  ASSERT_TRUE(expected->Set("config.version", config::Value(5)).ok());
  EXPECT_EQ(ReadText(toml_path_), expected->ToText().value());
  std::string text = ReadText(toml_path_);
  EXPECT_NE(text.find("Broker_URI = \"ssl://old:1883:x\""), std::string::npos) << text;
  EXPECT_NE(text.find("endpointNum = 1"), std::string::npos) << text;
  // The 600-second duration is written as a Go-style text, "10m0s".
  EXPECT_NE(text.find("free_sleep = \"10m0s\""), std::string::npos) << text;

  // The backup holds the previous file, owner only.
  EXPECT_EQ(ReadText(BackupOf("5_7")), original_);
  // The backup file is owner-only, and its folder and the backup root are 0700.
  EXPECT_EQ(ModeOf(BackupOf("5_7")), 0600u);
  EXPECT_EQ(ModeOf(folder_ / "backups" / "5_7"), 0700u);
  EXPECT_EQ(ModeOf(folder_ / "backups"), 0700u);

  // The restart is accompanied by one watchdog gauge metric with value +1.
  auto metric = metrics_->ReceiveFor(5s);
  ASSERT_TRUE(metric);
  const auto& fields = static_cast<const pubsub::MetricMessage&>(**metric.value);
  EXPECT_EQ(fields.component, "watchdog");
  EXPECT_EQ(fields.what, "config");
  EXPECT_EQ(fields.mtype, "gauge");
  EXPECT_EQ(fields.unit, "event");
  EXPECT_EQ(pubsub::MetricValueText(fields.value), "+1");
}

TEST_F(ConfiguratorRunnerTest, AgentSectionsChangeExactlyTheirKeysAndRestartOnlyWhereNeeded) {
  // Uses the agent's real sections and cloud section instead of fakes.
  StartRunner(DocumentSections(), CloudSection());

  auto document = models::DecodeConfigurationData(R"({"configVersion":4,
    "endpoints":[{"endpointNum":2,"address":"AA:BB:CC:DD:EE:02","deviceId":0,"deviceType":"ble"}],
    "naiveStrategyConf":{"freeSleepDurationSeconds":600},
    "samplesUploadConf":{"packerToggle":true},
    "clientsConfiguration":{"otaMaxDelay":30},
    "scannerConf":{"roundHourScanToggle":true},
    "dnsCheckConfiguration":{"toggle":false}})");
  ASSERT_TRUE(document.ok()) << document.error().message();
  bus_->Publish(pubsub::TopicNodeEvents, std::make_shared<ConfigurationData>(std::move(document).value()));
  ASSERT_TRUE(KillReceived()) << ::testing::PrintToString(log_.Lines());
  // collector.strategy_name is set although the document names no strategy: the naive part alone
  // selects it.
  EXPECT_EQ(ChangedKeys(original_, toml_path_.string()),
            (std::set<std::string>{"config.version", "discovery.endpoints", "collector.strategy_name",
                                   "collector.strategy.naive.free_sleep", "packer.toggle", "clients.ota.max_delay",
                                   "scanner.round_hour_scan_toogle", "dns_check.toggle"}));

  // A strategy part without fields changes only the strategy's name, and needs no restart.
  std::string before = ReadText(toml_path_);
  // An empty random-strategy part switches the strategy's name and needs no restart.
  Publish(5, [](ConfigurationData& d) { d.RandomStrategyConfiguration.emplace(); });
  ASSERT_TRUE(WaitLog("Configuration is done from version 4 to version 5"));
  // The same version again is skipped, which shows the polling task is not held by a pending
  // restart request.
  Publish(5);
  ASSERT_TRUE(WaitLog("[current=5] [incoming=5]"));
  EXPECT_FALSE(runner_->KillChan()->TryReceive());
  EXPECT_EQ(ChangedKeys(before, toml_path_.string()),
            (std::set<std::string>{"config.version", "collector.strategy_name"}));
}

// Another program (the installation service's commit) rewrites the file while the agent runs:
// a document applied afterwards keeps its values, and a file that no longer reads stops the
// application before anything is written.
TEST_F(ConfiguratorRunnerTest, EditsMadeToTheFileAfterStartSurviveALaterDocument) {
  StartRunner(DocumentSections(), CloudSection());
  // Simulates the other program's commit: a new [clients.ota] table and a changed broker, written
  // durably with mode 0600.
  std::string edited = original_ + "\n[clients.ota]\nurl = \"https://ota.changed.invalid\"\n";
  std::string::size_type broker = edited.find("ssl://old:1883:x");
  ASSERT_NE(broker, std::string::npos);
  edited.replace(broker, std::string("ssl://old:1883:x").size(), "ssl://committed:8883:x");
  ASSERT_TRUE(ReplaceFileDurably(toml_path_.string(), edited, 0600).ok());

  Publish(4, [](ConfigurationData& d) { d.ScannerConfig.emplace().AdapterIndex = 1; });
  ASSERT_TRUE(KillReceived()) << ::testing::PrintToString(log_.Lines());
  // Compared with the edited text, only the version and adapter index change, so the committed
  // broker and ota url survive the rewrite.
  EXPECT_EQ(ChangedKeys(edited, toml_path_.string()),
            (std::set<std::string>{"config.version", "scanner.adapter_index"}));
  // The backup holds the edited text, showing the file was reread at application time rather than
  // taken from start-up.
  EXPECT_EQ(ReadText(BackupOf("4_7")), edited);

  // Leaves a file that no longer parses; the next document must stop before writing anything.
  std::ofstream(toml_path_, std::ios::trunc) << "broken = [";
  Publish(5, [](ConfigurationData& d) { d.ScannerConfig.emplace().AdapterIndex = 2; });
  ASSERT_TRUE(WaitLog("Failed reading current toml file, Aborting configuration change. error: "));
  EXPECT_EQ(ReadText(toml_path_), "broken = [");
  EXPECT_TRUE(log_.Matching("Configuration is done from version 4").empty());
}

TEST_F(ConfiguratorRunnerTest, OlderEqualAndOtherLayoutDocumentsAreSkippedAndANewerOneNeedsNoRestart) {
  std::vector<std::unique_ptr<Configurator>> sections;
  sections.push_back(VersionWriter("dns_check_configurator", "dns_check.max_resolved_ips", false));
  StartRunner(std::move(sections));

  // Equal versions are skipped just like older ones.
  Publish(3);
  ASSERT_TRUE(
      WaitLog("skipping configuration change due to older (or equal) config version, [current=3] [incoming=3]"));
  Publish(2);
  ASSERT_TRUE(
      WaitLog("skipping configuration change due to older (or equal) config version, [current=3] [incoming=2]"));
  // Version 10 is newer, but the unsupported API version 1 alone causes the skip.
  Publish(10, [](ConfigurationData& d) { d.ConfigAPIVersion = 1; });
  ASSERT_TRUE(WaitLog("skipping configuration change due to unsupported config api version, [supported=0] [remote=1]"));
  EXPECT_EQ(ReadText(toml_path_), original_);
  // No skipped document made a backup or ran any section.
  EXPECT_FALSE(fs::exists(folder_ / "backups"));
  EXPECT_TRUE(log_.Matching("START running configurator").empty());

  Publish(4);
  ASSERT_TRUE(WaitLog("Configuration is done from version 3 to version 4"));
  // The polling task is free again (a restart request would hold it): no restart was asked.
  Publish(4);
  ASSERT_TRUE(
      WaitLog("skipping configuration change due to older (or equal) config version, [current=4] [incoming=4]"));
  EXPECT_FALSE(runner_->KillChan()->TryReceive());
  // With the periodic fetch off, the one fetch at start (answered 404) is all.
  ASSERT_TRUE(WaitLog("skipping cloud configuration change: empty cloud configuration arrived"));
  EXPECT_EQ(service_.requests().size(), 1u);
  auto written = config::ReadTomlFile(toml_path_.string());
  ASSERT_TRUE(written.ok());
  // The section wrote the document's version into max_resolved_ips, so both keys read 4.
  EXPECT_EQ(written->at("config").If<config::Value::Table>()->at("version"), config::Value(4));
  EXPECT_EQ(written->at("dns_check").If<config::Value::Table>()->at("max_resolved_ips"), config::Value(4));
}

TEST_F(ConfiguratorRunnerTest, RejectedDocumentLeavesFileAndStoreAndItsVersionCanComeAgain) {
  // The counter is shared with a section that runs on the polling task, hence the atomic.
  auto third_ran = std::make_shared<std::atomic<int>>(0);
  std::vector<std::unique_ptr<Configurator>> sections;
  sections.push_back(std::make_unique<FakeSection>("endpoints_configurator", [](Context& context) {
    // Sets a value before the document is rejected further on.
    if (Document(context).ScannerConfig) return context.GetNewLocalConf().Set("test.rejected", config::Value(true));
    return context.GetNewLocalConf().Set("test.accepted", config::Value(true));
  }));
  sections.push_back(std::make_unique<FakeSection>("scanner_configurator", [](Context& context) {
    return Document(context).ScannerConfig ? Error("adapter index cannot be negative") : Error();
  }));
  sections.push_back(std::make_unique<FakeSection>("dns_check_configurator", [third_ran](Context&) {
    ++*third_ran;
    return Error();
  }));
  StartRunner(std::move(sections));

  Publish(6, [](ConfigurationData& d) { d.ScannerConfig.emplace(); });
  ASSERT_TRUE(WaitLog("Failed running configurator with error adapter index cannot be negative"));
  EXPECT_EQ(log_.Matching("FAILED running configurator scanner_configurator").size(), 1u);
  // The failure stopped the list before the third section.
  EXPECT_EQ(*third_ran, 0);
  EXPECT_EQ(ReadText(toml_path_), original_);
  // The backup is taken before any section runs, so it exists even for a rejected document.
  EXPECT_TRUE(fs::exists(BackupOf("6_7")));
  EXPECT_FALSE(runner_->KillChan()->TryReceive());

  // The same version 6 is accepted now because the rejected document did not advance the current
  // version.
  Publish(6);
  ASSERT_TRUE(WaitLog("Configuration is done from version 3 to version 6"));
  std::string text = ReadText(toml_path_);
  EXPECT_NE(text.find("accepted = true"), std::string::npos) << text;
  // The rejected value must not reappear, since each application starts from a fresh read of the
  // file.
  EXPECT_EQ(text.find("rejected"), std::string::npos) << "a rejected value reached a later rewrite:\n" << text;
  EXPECT_EQ(*third_ran, 1);
}

TEST_F(ConfiguratorRunnerTest, FailedRenameRestoresTheBackupAndKeepsTheVersion) {
  auto fail = std::make_shared<std::atomic<bool>>(true);
  RunnerOptions options;
  std::string toml = toml_path_.string();
  // While failing, the replacement rename corrupts the TOML file and reports EXDEV, so the runner
  // has to restore the backup.
  options.rename = [fail, toml](const char* from, const char* to) {
    if (!*fail) return ::rename(from, to);
    std::ofstream(toml) << "half = ";  // what a failing move could leave behind
    errno = EXDEV;
    return -1;
  };
  std::vector<std::unique_ptr<Configurator>> sections;
  sections.push_back(VersionWriter("clients_configurator", "clients.ota.max_delay", true));
  StartRunner(std::move(sections), nullptr, std::move(options));

  Publish(7);
  // The logged error includes the system's text for EXDEV.
  ASSERT_TRUE(WaitLog("failed overriding (moving) new config onto old config with error rename " + toml +
                      ": Invalid cross-device link"));
  // Polled because restoring the backup may finish after the log line appears.
  EXPECT_TRUE(WaitUntil([&] { return ReadText(toml_path_) == original_; })) << ReadText(toml_path_);
  EXPECT_EQ(ReadText(toml_path_), ReadText(BackupOf("7_7")));
  // The restored file keeps owner-only mode.
  EXPECT_EQ(ModeOf(toml_path_), 0600u);
  EXPECT_FALSE(fs::exists(toml + ".next.toml"));
  EXPECT_TRUE(log_.Matching("Configuration is done").empty());
  EXPECT_TRUE(log_.Matching("failed restoring toml into backup version").empty());

  *fail = false;
  // The same version 7 is accepted again because the failed commit did not record it.
  Publish(7);
  ASSERT_TRUE(KillReceived());
  EXPECT_NE(ReadText(toml_path_).find("max_delay = 7"), std::string::npos);
}

TEST_F(ConfiguratorRunnerTest, CloudConfigurationIsFetchedSignedAndChangesOnlyTheCloudKeys) {
  {
    std::lock_guard lock(answer_mu_);
    answer_status_ = 200;
    // The answer carries version 4, newer than the file's cloud version 3.
    answer_body_ = R"({"iotMqttBroker":"ssl://new:8883:x","version":4,"cloudProvider":"GCP"})";
  }
  RunnerOptions options;
  // One "second" lasts 30 ms, so interval 1 fetches every 30 ms and randomization 2 adds a random
  // wait of 0 or 30 ms.
  options.second = 30ms;
  StartRunner({}, nullptr, std::move(options),
              Original("cloud_configurator_toggle = true\ncloud_configurator_interval = 1\n"
                       "cloud_configurator_randomization = 2\n"));

  ASSERT_TRUE(KillReceived()) << ::testing::PrintToString(log_.Lines());
  EXPECT_TRUE(WaitLog("CA certificate doesnt exist, creating x509 certificate + key"));
  EXPECT_TRUE(WaitLog("Cloud configuration is done from version 3 to version 4"));
  auto expected = tomledit::Document::Parse(original_, "original");
  ASSERT_TRUE(expected.ok());
  ASSERT_TRUE(expected->Set("clients.iot_mqtt.broker_uri", config::Value("ssl://new:8883:x")).ok());
  ASSERT_TRUE(expected->Set("config.cloud_config.version", config::Value(4)).ok());
  // Only the broker and the cloud version change; the broker key keeps the file's spelling.
  EXPECT_EQ(ReadText(toml_path_), expected->ToText().value());
  EXPECT_NE(ReadText(toml_path_).find("Broker_URI = \"ssl://new:8883:x\""), std::string::npos);
  EXPECT_EQ(ReadText(BackupOf("4_8")), original_);

  // The request: the certificate's thumbprint and a JWT with exactly "exp" and "jti".
  auto requests = service_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/device/node-1/config/cloud");
  // The body carries the thumbprint of the certificate the runner created on first use.
  EXPECT_EQ(requests[0].body, Format(R"({"primaryThumbprint":"%s"})", secret_->GetX509thumbprint().value()));
  std::string authorization = requests[0].Header("Authorization");
  ASSERT_TRUE(authorization.starts_with("Bearer ")) << authorization;
  // Drops the 7 characters of "Bearer ".
  std::string token = authorization.substr(7);
  std::size_t dot = token.find('.');
  // The payload is the part between the first and second dots of the JWT.
  std::string payload = token.substr(dot + 1, token.find('.', dot + 1) - dot - 1);
  auto claims = nlohmann::json::parse(Base64UrlDecode(payload), nullptr, false);
  ASSERT_TRUE(claims.is_object()) << payload;
  EXPECT_EQ(claims.size(), 2u) << claims.dump();
  EXPECT_EQ(claims["jti"], "node-1");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // "exp" lies about one hour ahead, allowing 60 seconds of slack.
  EXPECT_NEAR(claims["exp"].get<double>(), static_cast<double>(now.count() + 3600), 60);

  // The schedule keeps fetching: the same version is skipped, a 404 is an empty answer.
  ASSERT_TRUE(
      WaitLog("skipping cloud configuration change due to older (or equal) config version, [current=4] [incoming=4]"));
  {
    std::lock_guard lock(answer_mu_);
    // From now on the service answers 404, which the runner must treat as an empty configuration.
    answer_status_ = 404;
  }
  ASSERT_TRUE(WaitLog("skipping cloud configuration change: empty cloud configuration arrived"));
  // Repeated fetches reuse the certificate created on the first one.
  EXPECT_EQ(log_.Matching("CA certificate doesnt exist").size(), 1u);
}

TEST_F(ConfiguratorRunnerTest, DocumentArrivingDuringASlowApplicationIsAppliedAfterIt) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  // A 200 ms delivery time-out, set before StartRunner so both the runner and Publish use this
  // bus.
  bus_ = pubsub::New({.delivery_timeout = 200ms});
  std::vector<std::unique_ptr<Configurator>> sections;
  sections.push_back(std::make_unique<FakeSection>("endpoints_configurator", [released](Context& context) {
    // The section blocks on version 8 until the test releases it, holding the polling task.
    if (Document(context).ConfigVersion == 8) released.wait();
    return context.GetNewLocalConf().Set("test.last", config::Value(Document(context).ConfigVersion));
  }));
  StartRunner(std::move(sections));

  Publish(8);
  ASSERT_TRUE(WaitLog("START running configurator endpoints_configurator"));
  // Version 9 arrives while version 8 is still being applied.
  Publish(9);
  // Many times the bus's delivery time-out, with other node events on the same topic.
  for (int i = 0; i < 20; ++i) {
    bus_->Publish(pubsub::TopicNodeEvents, std::make_shared<pubsub::MqttStatusCheckMessage>());
    std::this_thread::sleep_for(30ms);
  }
  release->set_value();
  // Version 9 was kept by the reception task and applied right after 8.
  ASSERT_TRUE(WaitLog("Configuration is done from version 8 to version 9"));
  EXPECT_NE(ReadText(toml_path_).find("last = 9"), std::string::npos);
}

TEST_F(ConfiguratorRunnerTest, CloseDuringTheRandomWaitOrARestartRequestReturnsAtOnce) {
  std::vector<std::unique_ptr<Configurator>> sections;
  sections.push_back(VersionWriter("strategy_configurator", "collector.strategy.random.max_slots", true));
  StartRunner(std::move(sections), nullptr, {},
              Original("cloud_configurator_toggle = true\ncloud_configurator_randomization = 1000000\n"));
  Publish(4);
  // The restart request is never taken from the kill queue.
  ASSERT_TRUE(WaitLog("configuration runner is restarting the app"));  // nobody takes the request

  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(runner_->Close().ok());
  runner_.reset();
  // Close and the destructor together must return within a second despite both waits.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  // The fetch was still in its random wait, so nothing reached the service.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ConfiguratorRunnerTest, StartFailsWithoutFileOrKeyFolder) {
  struct Case {
    std::string name;
    std::function<void(config::Store&)> configure;
    bool with_secret;
    std::string error_part;
  };
  std::string missing = (folder_ / "missing.toml").string();
  // A minimal file that reads, used when the failure must come from the missing key folder.
  std::ofstream(folder_ / "ok.toml") << "[config]\nversion = 1\n";
  std::string ok = (folder_ / "ok.toml").string();
  const Case cases[] = {
      {"no path", [](config::Store&) {}, true, "Not toml configuration file path was provided"},
      {"empty path", [](config::Store& s) { s.SetDefault("config.toml", ""); }, true, "open : "},
      {"missing file", [&](config::Store& s) { s.SetDefault("config.toml", missing); }, true, "open " + missing},
      {"no key folder", [&](config::Store& s) { s.SetDefault("config.toml", ok); }, false,
       "configuratorRunner: no secreter provided"},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<config::Store>();
    c.configure(*store);
    config::Config root(store, "", config::UnmarshalDefault::kRegister);
    ConfiguratorRunner runner([] { return std::string("n"); }, {}, CloudBrokerWriter());
    // InitConfiguration only records a file problem; Start is what returns it.
    runner.InitConfiguration(root);
    application::testing::ComponentServices services(root);
    if (c.with_secret) services.SetSecreter(secret_);
    Error error = runner.Start(services);
    EXPECT_FALSE(error.ok()) << c.name;
    EXPECT_NE(error.message().find(c.error_part), std::string::npos) << c.name << ": " << error.message();
    // The runner is closed before the services it used.
    runner.Close();
    services.Close();
  }
}

}  // namespace
}  // namespace tyvo::configurator
