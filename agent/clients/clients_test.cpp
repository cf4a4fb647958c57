#include "agent/clients/clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "agent/config/store.h"
#include "agent/config/toml_reader.h"
#include "libs/clients/service/testing/fake_service.h"
#include "libs/storage/file_store.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::clients {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A configuration built from `clients.*` settings, with its own folders for storage and keys.
class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty again when a test runs SetUp once more for its next case.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_ = {
        {"iot_dispatcher.url", "\"" + dispatcher_.url() + "\""},
        {"iot_dispatcher.token", "\"disp-token\""},
        {"iot_dispatcher.upload_timeout", "\"2s\""},
        {"bolt.path", Quoted(OldStorePath())},
        {"levigo.path", Quoted(LevelDbPath())},
        {"ota.url", "\"http://ota.invalid\""},
        {"ota.token", "\"ota-token\""},
        {"tracking.url", "\"http://tracking.invalid\""},
        {"tracking.token", "\"track-token\""},
        {"iot_mqtt.keys_path", Quoted((dir_ / "keys").string())},
    };
  }

  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
  std::string OldStorePath() const { return (dir_ / "sarn_collector.db").string(); }
  std::string LevelDbPath() const { return (dir_ / "levigodb").string(); }

  // The bundle over a configuration holding `settings_` under [clients].
  std::unique_ptr<Clients> NewBundle() {
    std::string toml = "[clients]\n";
    for (const auto& [key, value] : settings_) toml += key + " = " + value + "\n";
    auto table = config::ParseToml(toml, "test.toml");
    EXPECT_TRUE(table.ok()) << table.error().message();
    store_->SetFileValues(std::move(table).value());
    return New(root_, "node-1");
  }

  tyvo::testing::TempFolder temp_{"tyvo_clients_"};
  fs::path dir_ = temp_.path();
  service::FakeService dispatcher_{[](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"url":"https://store/p"})", "application/json");
  }};
  std::map<std::string, std::string> settings_;
  std::shared_ptr<config::Store> store_ = std::make_shared<config::Store>();
  config::Config root_{store_, "", config::UnmarshalDefault::kRegister};
};

TEST_F(ClientsTest, NewDeclaresTheClientsKeysAndOpensNothing) {
  settings_.clear();
  std::unique_ptr<Clients> bundle = NewBundle();
  EXPECT_TRUE(bundle->Pubsub());
  EXPECT_FALSE(bundle->Storage());
  EXPECT_FALSE(bundle->Secreter());
  EXPECT_FALSE(bundle->IotDispatcher());

  auto text = [&](const char* key) { return root_.V(key).String().Get(); };
  EXPECT_EQ(text("clients.iot_dispatcher.token"), "token");
  EXPECT_EQ(text("clients.levigo.path"), "/data/sarn_node/levigodb");
  EXPECT_EQ(text("clients.bolt.path"), "/data/sarn_node/sarn_collector.db");
  EXPECT_EQ(text("clients.iot_mqtt.keys_path"), "/data/sarn_node/keys");
  EXPECT_EQ(text("clients.ota.distribution_channel"), "stable");
  EXPECT_EQ(root_.V("clients.iot_dispatcher.upload_timeout").Duration().Get(), 10min);
  EXPECT_FALSE(root_.V("clients.ota.url").Exists());
  EXPECT_FALSE(root_.V("clients.tracking.token").Exists());
}

TEST_F(ClientsTest, InitBuildsEveryService) {
  std::unique_ptr<Clients> bundle = NewBundle();
  ASSERT_TRUE(bundle->Init().ok());

  Result<std::string> url = bundle->IotDispatcher()->UploadAndPublishSample("node-1", 3600, "package");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(*url, "https://store/p");
  EXPECT_EQ(dispatcher_.requests().at(0).Header("Authorization"), "SARN-TOKEN disp-token");
  auto* dispatcher = dynamic_cast<dispatcher::IotDispatcherClient*>(bundle->IotDispatcher().get());
  ASSERT_NE(dispatcher, nullptr);
  EXPECT_EQ(dispatcher->timeout, 2s);

  ASSERT_TRUE(bundle->Storage()->Put("bucket", "key", "value").ok());
  EXPECT_EQ(bundle->Storage()->Get("bucket", "key").value_or(""), "value");
  EXPECT_TRUE(fs::exists(LevelDbPath()));

  ota::IotOTAClient ota = bundle->UpdateClient();
  EXPECT_EQ(ota.Url, "http://ota.invalid");
  EXPECT_EQ(ota.Token, "ota-token");
  EXPECT_EQ(ota.DistributionChannel, "stable");
  EXPECT_EQ(ota.timeout(), Duration::zero());

  tracking::IotEventClient tracker = bundle->TrackerClient();
  EXPECT_EQ(tracker.url(), "http://tracking.invalid");
  EXPECT_EQ(tracker.token(), "track-token");

  ASSERT_TRUE(bundle->Secreter());
  EXPECT_EQ(bundle->Secreter()->GetX509KeyPair().key_file, (dir_ / "keys" / "nodeCertKey.pem").string());
  EXPECT_EQ(bundle->ConfigRoot().V("clients.ota.token").String().Get(), "ota-token");
}

TEST_F(ClientsTest, UpdateClientHandsOutIndependentCopies) {
  std::unique_ptr<Clients> bundle = NewBundle();
  ASSERT_TRUE(bundle->Init().ok());
  ota::IotOTAClient first = bundle->UpdateClient();
  ota::IotOTAClient second = bundle->UpdateClient();
  first.SetTimeout(9min);
  first.Url = "changed";
  EXPECT_EQ(second.timeout(), Duration::zero());
  EXPECT_EQ(second.Url, "http://ota.invalid");
  EXPECT_EQ(bundle->UpdateClient().timeout(), Duration::zero());
}

TEST_F(ClientsTest, DistributionChannel) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "stable"}, {"\"beta\"", "beta"}, {"\"\"", ""}};
  for (const auto& [setting, expected] : cases) {
    settings_.erase("ota.distribution_channel");
    if (setting) settings_["ota.distribution_channel"] = *setting;
    store_ = std::make_shared<config::Store>();
    root_ = config::Config(store_, "", config::UnmarshalDefault::kRegister);
    std::unique_ptr<Clients> bundle = NewBundle();
    ASSERT_TRUE(bundle->Init().ok());
    EXPECT_EQ(bundle->UpdateClient().DistributionChannel, expected);
  }
}

TEST_F(ClientsTest, DispatcherTokenKeepsItsPlaceholderDefault) {
  settings_.erase("iot_dispatcher.token");
  std::unique_ptr<Clients> bundle = NewBundle();
  ASSERT_TRUE(bundle->Init().ok());
  ASSERT_TRUE(bundle->IotDispatcher()->UploadAndPublishSample("n", 1, "p").ok());
  EXPECT_EQ(dispatcher_.requests().at(0).Header("Authorization"), "SARN-TOKEN token");
}

TEST_F(ClientsTest, UploadTimeoutOfZeroOrLessReadsAsTheDefaultWithAWarning) {
  std::vector<std::string> lines;
  logging::LogCore::Standard().SetOutput([&](std::string_view line) { lines.emplace_back(line); });
  for (const char* setting : {"\"0s\"", "\"-5s\""}) {
    lines.clear();
    settings_["iot_dispatcher.upload_timeout"] = setting;
    store_ = std::make_shared<config::Store>();
    root_ = config::Config(store_, "", config::UnmarshalDefault::kRegister);
    std::unique_ptr<Clients> bundle = NewBundle();
    ASSERT_TRUE(bundle->Init().ok());
    auto* dispatcher = dynamic_cast<dispatcher::IotDispatcherClient*>(bundle->IotDispatcher().get());
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(dispatcher->timeout, 10min) << setting;
    ASSERT_EQ(lines.size(), 1u) << setting;
    EXPECT_TRUE(lines[0].starts_with("[WARNING]")) << lines[0];
    EXPECT_NE(lines[0].find("leaves no time limit, using 10m0s"), std::string::npos) << lines[0];
  }
  logging::LogCore::Standard().SetOutput([](std::string_view line) { std::cerr << line; });
}

TEST_F(ClientsTest, InitStopsAtTheFirstMissingSetting) {
  struct Case {
    const char* key;
    std::optional<std::string> value;  // none: the key is left out
    std::string error;
    bool storage_opened;
  } cases[] = {
      {"iot_dispatcher.url", "\"\"", "unable to start iot dispatcher client: url is missing", false},
      {"iot_dispatcher.token", "\"\"", "unable to start iot dispatcher client: token is missing", false},
      {"levigo.path", "\"\"", "unable to init storage: missing path", false},
      {"ota.url", std::nullopt, "unable to start ota client: ota url is missing", true},
      {"ota.token", "\"\"", "unable to start ota client: ota token is missing", true},
      {"tracking.url", std::nullopt, "unable to start event tracking: tracking server url is missing", true},
      {"tracking.token", std::nullopt, "unable to start event tracking: tracking auth token is missing", true},
      {"iot_mqtt.keys_path", "\"\"", "secret folder path is mandatory", true},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.value) {
      settings_[c.key] = *c.value;
    } else {
      settings_.erase(c.key);
    }
    store_ = std::make_shared<config::Store>();
    root_ = config::Config(store_, "", config::UnmarshalDefault::kRegister);
    std::unique_ptr<Clients> bundle = NewBundle();
    Error err = bundle->Init();
    EXPECT_EQ(err.message(), c.error) << c.key;
    EXPECT_EQ(fs::exists(LevelDbPath()), c.storage_opened) << c.key;
  }
}

TEST_F(ClientsTest, MissingTrackingUrlFailsAfterTheOldStoreWasMigrated) {
  {
    auto old_store = storage::NewFileStoreStorage(OldStorePath());
    ASSERT_TRUE(old_store.ok()) << old_store.error().message();
    ASSERT_TRUE((*old_store)->Put("nodeState", "AA:BB", "{}").ok());
    ASSERT_TRUE((*old_store)->Close().ok());
  }
  settings_.erase("tracking.url");
  std::unique_ptr<Clients> bundle = NewBundle();
  EXPECT_EQ(bundle->Init().message(), "unable to start event tracking: tracking server url is missing");
  EXPECT_FALSE(fs::exists(OldStorePath()));
  ASSERT_TRUE(bundle->Storage());
  EXPECT_EQ(bundle->Storage()->Get("nodeState", "AA:BB").value_or("<missing>"), "{}");
}

TEST_F(ClientsTest, KeyFolderErrorsComeBackUnchanged) {
  fs::create_directories(dir_ / "keys");
  std::ofstream(dir_ / "keys" / "rsa_private.pem")
      << "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
  std::unique_ptr<Clients> bundle = NewBundle();
  Error err = bundle->Init();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("unable to parse PKCS#1 RSA private key", 0), 0u) << err.message();
}

TEST_F(ClientsTest, CloseClosesTheBusOnly) {
  std::unique_ptr<Clients> bundle = NewBundle();
  ASSERT_TRUE(bundle->Init().ok());
  auto queue = std::make_shared<pubsub::MessageQueue>(1);
  ASSERT_TRUE(bundle->Pubsub()->Subscribe(pubsub::TopicMetrics, queue).ok());
  ASSERT_TRUE(bundle->Close().ok());
  EXPECT_TRUE(queue->ReceiveFor(1s).closed);
  // Storage lives on until the process ends.
  EXPECT_TRUE(bundle->Storage()->Put("bucket", "key", "value").ok());
}

}  // namespace
}  // namespace tyvo::clients
