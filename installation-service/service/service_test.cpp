// The real sarn-installation-service on a free loopback port, with a node tree under a
// temporary prefix and fake outside programs on PATH that record their arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "agent/components/discovery/toml_discovery.h"
#include "agent/config/manager.h"
#include "installation-service/models/config.h"
#include "libs/base/replace_file.h"
#include "libs/base/text.h"
#include "libs/clients/secrets/node_secret.h"
#include "testing/raw_connection/raw_connection.h"
#include "testing/temp_folder/temp_folder.h"

extern char** environ;

namespace tyvo::installation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same token is given to the service as TOKEN, sent by Client() as X-Discovery-Token, and
// searched for in the logs to show it is never written there.
constexpr char kToken[] = "test-token-1234";

// Each call of a fake program is kept in "<log>/<program>.<n>", its arguments NUL-terminated.
constexpr char kFakeProgram[] = R"(#!/bin/sh
name=$(basename "$0")
n=$(ls "$FAKE_LOG" | grep -c "^$name\.")
for a in "$@"; do printf '%s\0' "$a"; done > "$FAKE_LOG/$name.$n"
)";

// A missing or unreadable file reads as "", so Logs() is empty until the service has written
// something.
std::string ReadAll(const fs::path& path) {
  auto bytes = ReadFileBytes(path.string());
  return bytes.ok() ? *bytes : "";
}

// The body runs after the recording prelude, so every call is logged before the fake acts. A
// failed ASSERT here leaves only this helper, but the failure is still recorded.
void WriteExecutable(const fs::path& path, const std::string& body) {
  ASSERT_TRUE(ReplaceFileDurably(path.string(), std::string(kFakeProgram) + body, 0755).ok());
}

class ServiceTest : public ::testing::Test {
 protected:
  // Builds the node tree under the prefix, a bin folder for the fakes and a calls folder for their
  // logs, all inside the temporary root.
  void SetUp() override {
    prefix_ = root_ / "node";
    bin_ = root_ / "bin";
    log_ = root_ / "calls";
    for (const fs::path& folder :
         {prefix_ / "data/sarn_node", prefix_ / "data/network", prefix_ / "etc/sarn_node", bin_, log_}) {
      fs::create_directories(folder);
    }
    // The template has a mixed-case [Clients.OTA] table, an iot_mqtt table with google_project_id,
    // and a discovery table with `other`. The commit tests use these to check that spelling is
    // kept, that absent keys survive, and that discovery is replaced as a whole.
    ASSERT_TRUE(
        ReplaceFileDurably((prefix_ / "etc/sarn_node/sarn_node.toml.default").string(),
                           "# the template\n[Clients.OTA]\nURL = \"old\"\n[Clients.iot_mqtt]\nbroker_uri = \"keep\"\n"
                           "google_project_id = \"p\"\n[discovery]\nother = 1\n[node]\nid = \"n\"\n",
                           0644)
            .ok());
    // The service reports this printed id as nodeId while no configuration is stored.
    WriteExecutable(bin_ / "tyvo_id", "echo MOXA-FROM-TOOL\n");
    // For "c show" it lists one gsm connection named "cellular"; every other call succeeds and
    // prints nothing.
    WriteExecutable(bin_ / "nmcli",
                    "[ \"$1 $2\" = \"c show\" ] && printf 'NAME UUID TYPE DEVICE\\ncellular 1 gsm --\\n'\nexit 0\n");
    // The service takes wlan0 from this output; the Wi-Fi test expects it as the ifname.
    WriteExecutable(bin_ / "iw", "printf 'phy#0\\n\\tInterface wlan0\\n\\t\\tifindex 3\\n'\n");
    // module_info reports the modem port /dev/ttyUSB2, which the cellular test expects as ifname
    // ttyUSB2.
    WriteExecutable(bin_ / "cell_mgmt",
                    "[ \"$1\" = module_info ] && printf 'Module: x\\nModem_port: /dev/ttyUSB2\\n'\nexit 0\n");
    // The marker is root_/hotspot_fails, since the log folder is root_/calls. The first call that
    // finds it deletes it and fails, so exactly one retry succeeds.
    WriteExecutable(prefix_ / "etc/toggle_access_point.sh",
                    "[ -e \"$FAKE_LOG/../hotspot_fails\" ] && rm \"$FAKE_LOG/../hotspot_fails\" && exit 1\nexit 0\n");
  }

  // A service still running is stopped with SIGTERM and must exit 0; its log is printed if it does
  // not.
  void TearDown() override {
    if (pid_ > 0) {
      EXPECT_EQ(Stop(), 0) << Logs();
    }
  }

  // Starts the service; returns its port, or -1 when it ended first.
  int Start(std::vector<std::string> env_extra = {}) {
    // PORT=0 lets the service bind a free port, which is then read from its log; HOME points
    // inside the temporary root.
    std::vector<std::string> env = {"PATH=" + bin_.string() + ":/usr/bin:/bin:/usr/sbin:/sbin",
                                    "FAKE_LOG=" + log_.string(), std::string("TOKEN=") + kToken, "PORT=0",
                                    "HOME=" + root_.string()};
    // For example, {"PORT=http"} placed before the default PORT=0 is the value the service reads.
    env.insert(env.begin(), env_extra.begin(), env_extra.end());  // the first of a name counts
    // A sanitised build's service reads its sanitizer settings (suppressions among them) too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    std::vector<std::string> args = {service_path_, "--pathsPrefix", prefix_.string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each start writes its own service.<n>.log, so a later Start never finds an earlier run's
    // "listening" line.
    ++starts_;
    std::string log_path = LogPath();
    // The child's stderr (descriptor 2) goes to the log file, and every log line the tests search
    // is read from there.
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int rc = posix_spawn(&pid_, service_path_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // Polls every 5 ms for up to 20 s, looking for the listening line or an early exit.
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      std::string text = Logs();
      constexpr std::string_view kListening = "listening on port ";
      // The line must end in '\n' before it is parsed, so a half-written port number is never
      // read.
      if (std::size_t at = text.find(kListening); at != std::string::npos && text.find('\n', at) != std::string::npos) {
        return port_ = std::stoi(text.substr(at + kListening.size()));
      }
      int status;
      // The service ended before listening. pid_ is cleared so TearDown does not signal it, and a
      // signal death maps to 128 plus the signal number, for example 143 for SIGTERM.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

  // SIGTERM reaches the service's SignalWatcher, which stops the engine, so a clean shutdown
  // returns 0.
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string LogPath() { return (root_ / ("service." + std::to_string(starts_) + ".log")).string(); }
  std::string Logs() { return ReadAll(LogPath()); }

  // Requests sent this way carry the token; the tests use a bare httplib::Client when they need a
  // request without it.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(20s);
    client.set_default_headers({{"X-Discovery-Token", kToken}});
    return client;
  }

  // Returns -1 when no response arrived at all, such as on a refused or dropped connection.
  int Post(const std::string& path, const std::string& body) {
    auto answer = Client().Post(path, body, "application/json");
    return answer ? answer->status : -1;
  }

  // The arguments of every call of a fake program, in call order.
  std::vector<std::vector<std::string>> Calls(const std::string& program) {
    std::vector<std::vector<std::string>> calls;
    // Reads program.0, program.1 and so on until the first missing number, matching how the fake
    // numbers its calls by counting earlier logs.
    for (int n = 0; fs::exists(log_ / (program + "." + std::to_string(n))); ++n) {
      std::string bytes = ReadAll(log_ / (program + "." + std::to_string(n)));
      std::vector<std::string> args;
      // Every argument ends in a NUL, so splitting at each NUL restores the argument list exactly,
      // and a call with no arguments gives an empty list.
      for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\0', at);
        args.push_back(bytes.substr(at, end - at));
        at = end + 1;
      }
      calls.push_back(args);
    }
    return calls;
  }

  // Waits until the hotspot task has written its last line.
  void WaitForLog(const std::string& text) {
    // Polls the current run's log for up to 20 s. A timeout records a failure with the log but
    // does not end the test.
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (Logs().find(text) != std::string::npos) return;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no \"" << text << "\" in\n" << Logs();
  }

  // The agent's configuration file under the prefix, which the service fills from the default at
  // start and rewrites on commit.
  std::string AgentFile() { return (prefix_ / "data/sarn_node/sarn_node.toml").string(); }

  std::string service_path_ = std::string(TYVO_BINARY_DIR) + "/installation-service/sarn-installation-service";
  // temp_ is declared before root_, so it is constructed first and root_ can be initialized from
  // its path.
  tyvo::testing::TempFolder temp_{"installation_service_"};
  fs::path root_ = temp_.path();
  fs::path prefix_, bin_, log_;
  // -1 means no running service to stop.
  pid_t pid_ = -1;
  int port_ = -1;
  int exit_status_ = -1;
  int starts_ = 0;
};

// The three addresses stay distinct after case folding, the OTA token is empty, and
// iotServiceSettings is absent.
const char kCableConfig[] =
    R"({"connectionMode":"cable","endpoints":["AA:BB:CC:DD:EE:01","aa:bb:cc:dd:ee:02","AA:BB:CC:DD:EE:03"],
  "adapterSettings":{"url":"http://adapter","token":"adapter-token"},
  "otaSettings":{"url":"http://ota","token":"","pollFrequency":"1h","distributionChannel":"beta"},
  "trackingSettings":{"url":"http://tracking","token":"tracking-token"},
  "iotDispatcherSettings":{"url":"http://dispatcher","token":"dispatcher-token"},
  "iotMqttSettings":{"brokerUri":"ssl://broker:8883"},"nodeId":"node-7"})";

TEST_F(ServiceTest, TokenPingAndConfigurationRoundTrip) {
  ASSERT_GT(Start(), 0) << Logs();
  httplib::Client bare("127.0.0.1", port_);
  auto ping = bare.Get("/_ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, R"({"status":"OK"})");
  // Every route except /_ping needs the token; without it the answer is 401.
  for (const char* path : {"/config", "/publickey", "/version"}) EXPECT_EQ(bare.Get(path)->status, 401) << path;
  EXPECT_EQ(bare.Post("/config", "[not json", "application/json")->status, 401);  // the token first

  auto empty = Client().Get("/config");
  ASSERT_TRUE(empty);
  Json first = Json::parse(empty->body);
  // With nothing stored, nodeId comes from the fake tyvo_id and endpoints are an empty array.
  EXPECT_EQ(first["nodeId"], "MOXA-FROM-TOOL");
  EXPECT_EQ(first["endpoints"], Json::array());
  EXPECT_TRUE(first["iotMqttSettings"].is_null());
  EXPECT_TRUE(first["iotServiceSettings"].is_null());

  EXPECT_EQ(Post("/config", kCableConfig), 200);
  auto stored = Client().Get("/config");
  ASSERT_TRUE(stored);
  // Decoded values are compared instead of JSON text, so field order and spacing do not matter.
  EXPECT_EQ(Config::Decode(Json::parse(stored->body)).value(), Config::Decode(Json::parse(kCableConfig)).value());
  EXPECT_EQ(Json::parse(Client().Get("/version")->body), Json({{"version", TYVO_INSTALLATION_VERSION}}));

  // Each body breaks one rule: the mode's spelling, a seven-byte passphrase, a 33-byte SSID,
  // cellular without an APN, a dash-separated address, or an address repeated in another case. The
  // last two are not one JSON object.
  for (
      const char* refused :
      {R"({"connectionMode":"WiFi"})", R"({"connectionMode":"wifi","wifiSettings":{"ssid":"n","password":"1234567"}})",
       R"({"connectionMode":"wifi","wifiSettings":{"ssid":"123456789012345678901234567890123","password":"12345678"}})",
       R"({"connectionMode":"cellular"})", R"({"connectionMode":"cable","endpoints":["aa-bb-cc-dd-ee-ff"]})",
       R"({"connectionMode":"cable","endpoints":["AA:BB:CC:DD:EE:01","aa:bb:cc:dd:ee:01"]})",
       R"({"connectionMode":"cable"} {})", "[]"}) {
    EXPECT_EQ(Post("/config", refused), 400) << refused;
  }
  // None of the refused bodies replaced the stored configuration.
  EXPECT_EQ(Config::Decode(Json::parse(Client().Get("/config")->body)).value().NodeId, "node-7");
  std::string logs = Logs();
  // The stored-configuration log line uses the blanked log form, so no service token or access
  // token appears anywhere in the log.
  for (const char* secret : {"adapter-token", "tracking-token", "dispatcher-token", kToken}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(logs.find("successfully stored configuration: {ConnectionMode:cable"), std::string::npos) << logs;
}

// Four simultaneous first requests must all return the one key that the key folder ends up
// holding.
TEST_F(ServiceTest, PublicKeyIsTheKeyFoldersAlsoUnderConcurrentFirstRequests) {
  fs::path keys = root_ / "keys";
  ASSERT_GT(Start({"KEY_FOLDER_PATH=" + keys.string()}), 0) << Logs();
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [this] {
      auto answer = Client().Get("/publickey");
      return answer && answer->status == 200 ? Json::parse(answer->body)["publicKey"].get<std::string>() : "";
    }));
  }
  std::vector<std::string> keys_seen;
  for (auto& answer : answers) keys_seen.push_back(answer.get());
  // A second reader over the same folder gives the expected key.
  auto secret = secrets::NewSecreter(keys.string());
  ASSERT_TRUE(secret.ok());
  auto expected = (*secret)->GetPublicSecret();
  ASSERT_TRUE(expected.ok());
  for (const std::string& key : keys_seen) EXPECT_EQ(key, *expected);
  EXPECT_TRUE(expected->starts_with("-----BEGIN PUBLIC KEY-----"));
}

TEST_F(ServiceTest, ADeeplyNestedBodyIsRefusedAndTheServiceGoesOn) {
  ASSERT_GT(Start(), 0) << Logs();
  ASSERT_EQ(Post("/config", kCableConfig), 200);
  // 30,000 levels in 60 KB, under the body cap: refused while it is parsed, before any value is built.
  const std::string deep = R"({"x":)" + std::string(30000, '[') + std::string(30000, ']') + R"(,"nodeId":"other"})";
  EXPECT_EQ(Post("/config", deep), 400);
  auto ping = Client().Get("/_ping");
  ASSERT_TRUE(ping) << Logs();
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(Config::Decode(Json::parse(Client().Get("/config")->body)).value().NodeId, "node-7");
  EXPECT_NE(Logs().find("JSON nested deeper than 64 levels"), std::string::npos) << Logs();
}

// The largest real document (long addresses and tokens, 500 endpoints) is taken; a longer body is
// answered 413 before it is read or parsed, however it is framed, and the stored one stays.
TEST_F(ServiceTest, TheLargestRealDocumentFitsTheBodyCapAndALongerBodyIs413) {
  ASSERT_GT(Start(), 0) << Logs();
  // A URL of over 2000 characters and a 2048-byte token go in every field that takes them.
  const std::string url = "https://" + std::string(2000, 'u') + ".example";
  const std::string token(2048, 't');
  Json big = Json::parse(kCableConfig);
  big["endpoints"] = Json::array();
  // The last two octets come from i, so i = 300 gives "AA:BB:CC:DD:01:2C" and all 500 addresses
  // differ.
  for (int i = 0; i < 500; ++i) big["endpoints"].push_back(Format("AA:BB:CC:DD:%02X:%02X", i / 256, i % 256));
  for (const char* service : {"adapterSettings", "otaSettings", "trackingSettings", "iotDispatcherSettings"}) {
    big[service]["url"] = url;
    big[service]["token"] = token;
  }
  big["iotMqttSettings"] = {{"brokerUri", url}, {"googleProjectId", token}, {"googleIotRegistry", token}};
  big["iotServiceSettings"] = {{"url", url}};
  // Pretty-printing with an indent of 2 adds whitespace bytes, so the body is larger than the
  // compact form.
  const std::string document = big.dump(2);
  ASSERT_GT(document.size(), 25000u);
  ASSERT_EQ(Post("/config", document), 200) << Logs();

  // The body is 100,051 bytes: a 49-byte prefix, 100,000 'x' and the closing two characters.
  const std::string longer = R"({"connectionMode":"cable","nodeId":"longer","x":")" + std::string(100000, 'x') + "\"}";
  EXPECT_EQ(Post("/config", longer), 413);
  // A content provider without a length is sent with chunked transfer encoding, so the cap must
  // hold without a Content-Length header too.
  httplib::Client chunked = Client();
  auto answer = chunked.Post(
      "/config",
      [&longer](std::size_t offset, httplib::DataSink& sink) {
        sink.write(longer.data() + offset, std::min<std::size_t>(longer.size() - offset, 8192));
        // The piece at offset 98,304 writes the last 1,747 bytes, and 98,304 + 8,192 ≥ 100,051
        // ends the stream.
        if (offset + 8192 >= longer.size()) sink.done();
        return true;
      },
      "application/json");
  EXPECT_TRUE(answer && answer->status == 413);
  // The 500-endpoint document is still the stored one after both refusals.
  EXPECT_EQ(Config::Decode(Json::parse(Client().Get("/config")->body)).value().Endpoints->size(), 500u);
  // The oversized bodies were refused before parsing, so no parse error was logged.
  EXPECT_EQ(Logs().find("Error while parsing request body"), std::string::npos) << Logs();
}

TEST_F(ServiceTest, CommitWithNothingStoredChangesNothing) {
  ASSERT_GT(Start(), 0) << Logs();
  std::string before = ReadAll(AgentFile());
  // At start the agent file is a byte-for-byte copy of the default, made because no agent file
  // existed yet.
  EXPECT_EQ(before, ReadAll(prefix_ / "etc/sarn_node/sarn_node.toml.default"));  // the default copy
  // With no configuration stored, commit answers 204 and does nothing.
  EXPECT_EQ(Post("/commit", ""), 204);
  // As curl -X POST sends it: no body, no length; the connection stays open.
  tyvo::testing::RawConnection bodiless(port_);
  ASSERT_TRUE(
      bodiless.Send(std::string("POST /commit HTTP/1.1\r\nHost: x\r\nX-Discovery-Token: ") + kToken + "\r\n\r\n"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(bodiless.ReadToEnd().starts_with("HTTP/1.1 204"));
  // The answer comes without waiting for a body that never arrives.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(ReadAll(AgentFile()), before);
  EXPECT_TRUE(Calls("toggle_access_point.sh").empty());
}

TEST_F(ServiceTest, CableCommitWritesTheAgentFileThatTheAgentReads) {
  ASSERT_GT(Start(), 0) << Logs();
  ASSERT_EQ(Post("/config", kCableConfig), 200);
  // The commit answers 200 while the apply continues in the background, so the test waits for its
  // last log line.
  ASSERT_EQ(Post("/commit", ""), 200);
  WaitForLog("apply configuration done.");
  struct stat st {};
  ASSERT_EQ(::stat(AgentFile().c_str(), &st), 0);
  // The agent file is written with mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = ReadAll(AgentFile());
  EXPECT_NE(text.find("[Clients.OTA]"), std::string::npos) << text;  // spelling kept, not duplicated
  EXPECT_EQ(text.find("[clients"), std::string::npos) << text;
  EXPECT_EQ(text.find("other"), std::string::npos) << text;  // the whole discovery table replaced

  // The file is read back with the agent's own configuration manager and discovery, so the check
  // matches what the agent sees.
  config::Manager manager = config::NewManager("test", AgentFile(), "node");
  manager.Init();
  config::Config root = manager.RootKeySpace();
  auto text_of = [&root](const char* key) { return root.V(key).String().Get(); };
  EXPECT_EQ(text_of("clients.ota.url"), "http://ota");
  // The empty OTA token is written as an empty string, not left out.
  EXPECT_EQ(text_of("clients.ota.token"), "");
  EXPECT_EQ(text_of("clients.ota.poll_frequency"), "1h");
  EXPECT_EQ(text_of("clients.adapter.token"), "adapter-token");
  EXPECT_EQ(text_of("clients.iot_mqtt.broker_uri"), "ssl://broker:8883");
  EXPECT_EQ(text_of("clients.iot_mqtt.google_project_id"), "p");  // absent in the configuration: kept
  // The bolt path is built from the prefix.
  EXPECT_EQ(text_of("clients.bolt.path"), prefix_.string() + "/data/sarn_node/sarn_node.db");
  discovery::TomlDiscovery discovery;
  discovery.InitConfiguration(root);
  auto addresses = discovery.Addresses();
  ASSERT_TRUE(addresses.ok()) << addresses.error().message();
  ASSERT_EQ(addresses->size(), 3u);
  // Endpoint numbers follow list order from 0, and each address keeps the case it was posted in.
  EXPECT_EQ((*addresses)[1].EndpointNum, 1);
  EXPECT_EQ((*addresses)[1].Address, "aa:bb:cc:dd:ee:02");
  EXPECT_EQ((*addresses)[1].Type, "ble");
  EXPECT_EQ((*addresses)[2].DeviceID, 0);

  // Cable mode calls no nmcli and turns the hotspot off exactly once.
  EXPECT_TRUE(Calls("nmcli").empty());
  EXPECT_EQ(Calls("toggle_access_point.sh"), std::vector<std::vector<std::string>>{{"off"}});
  std::string logs = Logs();
  for (const char* secret : {"adapter-token", "tracking-token", "dispatcher-token"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  // The TOML text is logged, but the token check above shows it carries no token.
  EXPECT_NE(logs.find("toml string: "), std::string::npos);
}

TEST_F(ServiceTest, WifiOnMoxaNodeGoesToNetworkManagerAsSingleArguments) {
  ASSERT_GT(Start(), 0) << Logs();
  Json config = {{"connectionMode", "wifi"},
                 {"nodeId", "MOXA-1"},
                 {"wifiSettings", {{"ssid", "my \"net\"; x"}, {"password", "p a\"s;s'word $(x)"}}}};
  ASSERT_EQ(Post("/config", config.dump()), 200);
  ASSERT_EQ(Post("/commit", ""), 200);
  WaitForLog("apply configuration done.");
  // The first recorded nmcli call has no arguments; the second adds the Wi-Fi connection.
  std::vector<std::vector<std::string>> expected = {
      {},
      {"c", "add", "type", "wifi", "ifname", "wlan0", "con-name", "my \"net\"; x", "ssid", "my \"net\"; x",
       "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk", "p a\"s;s'word $(x)", "connection.autoconnect-retries", "0"}};
  EXPECT_EQ(Calls("nmcli"), expected);
  EXPECT_EQ(Calls("iw"), std::vector<std::vector<std::string>>{{"dev"}});
  EXPECT_FALSE(fs::exists(prefix_ / "data/network/wpa_supplicant.conf"));
  // The passphrase never appears in the log.
  EXPECT_EQ(Logs().find("s;s'word"), std::string::npos);
}

TEST_F(ServiceTest, WifiElsewhereAppendsTheRealWpaPassphraseBlock) {
  ASSERT_GT(Start(), 0) << Logs();
  std::string conf = (prefix_ / "data/network/wpa_supplicant.conf").string();
  // Existing content stays first; the network block is appended after a blank line.
  ASSERT_TRUE(ReplaceFileDurably(conf, "ctrl_interface=/run/wpa\n", 0644).ok());
  Json config = {{"connectionMode", "wifi"},
                 {"wifiSettings", {{"ssid", "a \"b\" #c;"}, {"password", "p a\"s;s word"}}}};
  ASSERT_EQ(Post("/config", config.dump()), 200);
  ASSERT_EQ(Post("/commit", ""), 200);
  WaitForLog("apply configuration done.");
  std::string text = ReadAll(conf);
  // The SSID is written in hex, so its quotes, '#' and ';' need no escaping in the file.
  EXPECT_TRUE(text.starts_with("ctrl_interface=/run/wpa\n\nnetwork={\n\tssid=61202262222023633b\n")) << text;
  EXPECT_EQ(text.find("s;s word"), std::string::npos) << text;
  std::size_t psk = text.find("\tpsk=");
  ASSERT_NE(psk, std::string::npos) << text;
  // The psk is exactly 64 lowercase hex characters followed by the block's end, and the plain
  // passphrase is not in the file.
  EXPECT_EQ(text.substr(psk + 5 + 64), "\n}\n") << text;
  EXPECT_EQ(text.substr(psk + 5, 64).find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(conf.c_str(), &st), 0);
  // The file ends up mode 0600 although it was created 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Calls("nmcli").empty());
}

TEST_F(ServiceTest, CellularOnMoxaNodeReplacesTheConnection) {
  ASSERT_GT(Start(), 0) << Logs();
  Json config = {{"connectionMode", "cellular"},
                 {"nodeId", "X-MOXA"},
                 {"cellularSettings", {{"apn", "my apn; \"x\""}, {"homeOnlyMtu", true}}}};
  ASSERT_EQ(Post("/config", config.dump()), 200);
  ASSERT_EQ(Post("/commit", ""), 200);
  WaitForLog("apply configuration done.");
  // The calls must come in this order: an argument-less call, a listing, deletion of the existing
  // "cellular" connection, a new gsm connection on the modem port, and bringing it up.
  std::vector<std::vector<std::string>> nmcli = {{},
                                                 {"c", "show"},
                                                 {"c", "delete", "cellular"},
                                                 {"connection", "add", "type", "gsm", "ifname", "ttyUSB2", "apn",
                                                  "my apn; \"x\"", "connection.autoconnect-retries", "0", "con-name",
                                                  "cellular", "ipv4.route-metric", "50", "gsm.home-only", "true"},
                                                 {"connection", "up", "cellular"}};
  EXPECT_EQ(Calls("nmcli"), nmcli);
  // The modem is powered on before its port is asked for.
  EXPECT_EQ(Calls("cell_mgmt"), (std::vector<std::vector<std::string>>{{"power_on"}, {"module_info"}}));
}

TEST_F(ServiceTest, CellularElsewhereFailsAfterTheAgentFileAndHotspotRetries) {
  ASSERT_GT(Start(), 0) << Logs();
  ASSERT_EQ(
      Post("/config", R"({"connectionMode":"cellular","cellularSettings":{"apn":"a"},"otaSettings":{"url":"u2"}})"),
      200);
  // The commit fails, but the agent file was already written, as the next line shows.
  EXPECT_EQ(Post("/commit", ""), 500);
  EXPECT_NE(ReadAll(AgentFile()).find("URL = \"u2\""), std::string::npos);
  EXPECT_NE(Logs().find("error updating connection creds: can't set cellular connection for not MOXA device"),
            std::string::npos)
      << Logs();
  // A failed commit leaves the hotspot alone.
  EXPECT_TRUE(Calls("toggle_access_point.sh").empty());

  ASSERT_EQ(Post("/config", R"({"connectionMode":"cable"})"), 200);
  // The marker makes the first hotspot call fail, so the service must retry once.
  std::ofstream(root_ / "hotspot_fails") << "once";
  ASSERT_EQ(Post("/commit", ""), 200);
  WaitForLog("apply configuration done.");
  std::string logs = Logs();
  // The failure is logged before the retry, and the script runs twice in all.
  EXPECT_LT(logs.find("toggleHotspot failed"), logs.find("retrying..."));
  EXPECT_EQ(Calls("toggle_access_point.sh").size(), 2u);
}

// A process's peak resident memory in KiB (VmHWM in its status), -1 when unknown.
long PeakMemoryKib(pid_t pid) {
  // VmHWM is the process's peak resident set. atol skips the spaces after the six-character label
  // and stops at " kB".
  std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Clients without the token that send an endless request head: each is answered 431 after a few
// tens of KB, the service's peak memory stays where it was, and it goes on answering.
TEST_F(ServiceTest, EndlessRequestHeadsAreRefusedWithoutTheServiceGrowing) {
  ASSERT_GT(Start(), 0) << Logs();
  // One normal request first, so the baseline peak already includes ordinary serving.
  ASSERT_EQ(Client().Get("/version")->status, 200);
  const long before = PeakMemoryKib(pid_);
  ASSERT_GT(before, 0);
  std::string lines;
  // Eight header lines of about 8 KB each, about 64 KB per block.
  for (int i = 0; i < 8; ++i) lines += "X-Pad-" + std::to_string(i) + ": " + std::string(8000, 'p') + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string block;  // sent again and again
  };
  const Case cases[] = {
      {"request line without a line feed", "GET /", std::string(1 << 16, 'a')},
      {"one endless header line", "GET /_ping HTTP/1.1\r\nHost: x\r\nX-Pad: ", std::string(1 << 16, 'p')},
      {"endless 8 KB header lines", "GET /_ping HTTP/1.1\r\nHost: x\r\n", lines},
  };
  constexpr std::size_t kGiveUp = 32 << 20;  // sent without an answer: the service takes it all in
  for (const Case& c : cases) {
    tyvo::testing::RawConnection connection(port_);
    ASSERT_TRUE(connection.Send(c.head)) << c.name;
    std::size_t sent = 0;
    while (sent < kGiveUp && !connection.Readable(0ms) && connection.Send(c.block)) sent += c.block.size();
    EXPECT_LT(sent, kGiveUp) << c.name;
    std::string answer = connection.ReadToEnd();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << c.name << ": " << answer.substr(0, 40);
    auto ping = Client().Get("/_ping");
    EXPECT_TRUE(ping && ping->status == 200) << c.name;
  }
  // Peak memory must grow by less than 8 MiB (8 << 10 KiB) across all three cases.
  EXPECT_LT(PeakMemoryKib(pid_) - before, 8 << 10) << "peak before: " << before << " KiB";
}

TEST_F(ServiceTest, ListensOnIpv4AndIpv6) {
  ASSERT_GT(Start(), 0) << Logs();
  // The same port answers on both loopback families.
  for (const char* host : {"127.0.0.1", "::1"}) {
    httplib::Client client(host, port_);
    auto ping = client.Get("/_ping");
    EXPECT_TRUE(ping && ping->status == 200) << host;
  }
}

TEST_F(ServiceTest, PortInUseAndBadPortEndWithStatusOne) {
  ASSERT_GT(Start(), 0) << Logs();
  int port = port_;
  pid_t first = pid_;
  // The first service's pid is set aside so the failing starts cannot overwrite it; it is restored
  // below so TearDown stops it.
  pid_ = -1;
  // Binding a port that is already taken ends the second service with status 1.
  EXPECT_EQ(Start({"PORT=" + std::to_string(port)}), -1);
  EXPECT_EQ(exit_status_, 1) << Logs();
  EXPECT_EQ(Start({"PORT=http"}), -1);
  EXPECT_EQ(exit_status_, 1);
  pid_ = first;
  port_ = port;
  EXPECT_EQ(Client().Get("/version")->status, 200);  // the first one still serves
}

}  // namespace
}  // namespace tyvo::installation
