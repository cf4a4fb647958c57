// Runs the agent as a process, as the node's supervisor does: tyvo-node itself, and
// tyvo-node-testbed, the same agent with test components (testing/configured_component.h).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "agent/config/build_settings.h"
#include "agent/config/toml_reader.h"
#include "agent/utils/net/testing/loopback.h"
#include "libs/base/run_command.h"
#include "libs/base/text.h"
#include "libs/base/unique_fd.h"
#include "libs/clients/secrets/node_secret.h"
#include "testing/mqtt_broker/mqtt_broker.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A running agent whose standard error goes to a file.
class Agent {
 public:
  // Forks. The child sends its standard error to `log` and execs `program` with `args`, and it
  // exits with 127 when the redirect or the exec fails. The parent keeps the child's pid.
  Agent(const std::string& program, const std::vector<std::string>& args, const fs::path& log) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      if (std::freopen(log.c_str(), "w", stderr) == nullptr) _exit(127);
      std::vector<const char*> argv = {program.c_str()};
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      argv.push_back(nullptr);
      execv(program.c_str(), const_cast<char* const*>(argv.data()));
      _exit(127);
    }
  }
  // Only when no exit status was collected, the agent is killed and reaped. A test that stops
  // early then leaves neither a running agent nor a zombie.
  ~Agent() {
    if (!exit_status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads the whole file again on each call, so it shows everything the agent has written up to
  // now.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Polls every 5 ms. The search covers the whole log, so text written before the call also
  // counts.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = 20s) const {
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      if (Log().find(text) != std::string::npos) return true;
    }
    return false;
  }

  pid_t pid() const { return pid_; }
  void Signal(int number) { kill(pid_, number); }

  // The exit status, or nothing while the process still runs after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 20s) {
    // Polls waitpid without blocking until the child is reaped or the timeout passes. Once a
    // status is stored, the loop is skipped and the stored status is returned. A child ended by a
    // signal reports 128 plus its number, for example SIGKILL (9) gives 137.
    for (auto deadline = Clock::now() + timeout; !exit_status_ && Clock::now() < deadline;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return exit_status_;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

class AgentProcessTest : public ::testing::Test {
 protected:
  // Settings with which the services open: storage and keys in the test's folder.
  std::string Services() const {
    // Every path points into the test's own folder, so tests share no storage, keys or download
    // folder.
    std::string d = dir_.string();
    return "[clients.iot_dispatcher]\nurl = \"http://127.0.0.1:9\"\ntoken = \"t\"\n"
           "[clients.bolt]\npath = \"" +
           d +
           "/old.db\"\n"
           "[clients.levigo]\npath = \"" +
           d +
           "/levigodb\"\n"
           "[clients.ota]\nurl = \"http://127.0.0.1:9\"\ntoken = \"t\"\ndownload_folder = \"" +
           d +
           "/download\"\n"
           "[clients.tracking]\nurl = \"http://127.0.0.1:9\"\ntoken = \"t\"\n"
           "[clients.iot_mqtt]\nkeys_path = \"" +
           d +
           "/keys\"\n"
           "[dns_check]\nfilepath = \"" +
           d + "/dns_check\"\n";
  }

  // Overwrites the same agent.toml on each call and returns its path.
  std::string WriteConfig(const std::string& text) {
    fs::path path = dir_ / "agent.toml";
    std::ofstream(path) << text;
    return path.string();
  }

  // Node id n1 is the one the tests then look for in the log, the MQTT topic and the diagnostic
  // variables.
  std::unique_ptr<Agent> Start(const std::string& program, const std::string& config) {
    return std::make_unique<Agent>(
        program, std::vector<std::string>{"--config", WriteConfig(config), "--node.id", "n1"}, dir_ / "stderr.log");
  }

  // A command that cannot be run fails the test and yields an empty CommandResult, so the checks
  // that follow fail too instead of reading nothing.
  static CommandResult Run(std::vector<std::string> args) {
    auto result = RunCommand(args, 20s);
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : CommandResult{};
  }

  // Declared before `dir_`, which is built from its path: members are initialized in declaration
  // order.
  tyvo::testing::TempFolder temp_{"tyvo_agent_test."};
  fs::path dir_ = temp_.path();
};

const std::string kNode = TYVO_NODE_PROGRAM;
const std::string kTestbed = TYVO_NODE_TESTBED;

// The threads of process `pid` that leave SIGINT or SIGTERM unblocked, each as its name and the
// signal.
std::vector<std::string> ThreadsTakingStopSignals(pid_t pid) {
  // Reads each thread's status file under /proc/<pid>/task. The iteration stops quietly, with what
  // it found so far, if the process ends during the scan.
  std::vector<std::string> open;
  std::error_code error;
  for (fs::directory_iterator task(fs::path("/proc") / std::to_string(pid) / "task", error), end; !error && task != end;
       task.increment(error)) {
    std::ifstream status(task->path() / "status");
    std::string name, line;
    while (std::getline(status, line)) {
      // Skips the 5 characters of "Name:" and the blanks after them.
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (!line.starts_with("SigBlk:")) continue;
      // SigBlk is a hexadecimal mask in which signal n is bit n - 1. SIGINT (2) is bit 1 and
      // SIGTERM (15) is bit 14; a clear bit means the thread can take that signal.
      unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      for (int number : {SIGINT, SIGTERM}) {
        if (((blocked >> (number - 1)) & 1) == 0) open.push_back(name + ": " + strsignal(number));
      }
    }
  }
  return open;
}

TEST_F(AgentProcessTest, VersionPrintsTheBuildVersionBeforeAnyServiceOpens) {
  // Uses the single-dash and "=" flag forms. The check that no levigodb folder exists proves the
  // version was printed before storage opened.
  CommandResult result = Run({kNode, "-config", WriteConfig("version = true\n" + Services()), "-node.id=n1"});
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  EXPECT_EQ(result.output, std::string(config::build::kVersion) + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "levigodb")) << "storage was opened";
  EXPECT_EQ(result.error_output.find("starting component"), std::string::npos) << result.error_output;
}

TEST_F(AgentProcessTest, BadConfigurationFileOrServicesAreFatal) {
  fs::path bad = dir_ / "bad.toml";
  std::ofstream(bad) << "[clients]\nurl = = 1\n";
  CommandResult malformed = Run({kNode, "--config", bad.string()});
  EXPECT_EQ(malformed.exit_status, 1);
  EXPECT_NE(malformed.error_output.find("[FATAL]"), std::string::npos) << malformed.error_output;
  EXPECT_NE(malformed.error_output.find("cannot load config from toml with error " + bad.string() + ":2:7: "),
            std::string::npos)
      << malformed.error_output;

  std::string no_ota = Services();
  const std::string ota_url = "[clients.ota]\nurl = \"http://127.0.0.1:9\"\n";
  // Keeps the ota section and its token but removes its url, so only the services' start can fail,
  // not the file's parsing.
  no_ota.replace(no_ota.find(ota_url), ota_url.size(), "[clients.ota]\n");
  CommandResult services = Run({kNode, "--config", WriteConfig(no_ota)});
  EXPECT_EQ(services.exit_status, 1);
  EXPECT_NE(services.error_output.find("unable to start services: unable to start ota client: ota url is missing"),
            std::string::npos)
      << services.error_output;
  // The services open before any component starts, so their failure ends the agent before the
  // first "starting component".
  EXPECT_EQ(services.error_output.find("starting component"), std::string::npos);
}

TEST_F(AgentProcessTest, BadCommandLine) {
  // An unknown flag or a flag without its value gives status 2 and the usage text after the
  // message.
  CommandResult unknown = Run({kNode, "--bogus=1"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_TRUE(unknown.error_output.starts_with("flag provided but not defined: -bogus\nUsage of tyvo-node:"))
      << unknown.error_output;
  CommandResult incomplete = Run({kNode, "--node.id"});
  EXPECT_EQ(incomplete.exit_status, 2);
  EXPECT_TRUE(incomplete.error_output.starts_with("flag needs an argument: -node.id\n")) << incomplete.error_output;
}

TEST_F(AgentProcessTest, StartsItsComponentsInOrderAndEndsOnSigterm) {
  auto agent = Start(kNode, Services());
  ASSERT_TRUE(agent->WaitForLog("Waiting for death...")) << agent->Log();
  std::string log = agent->Log();
  EXPECT_NE(log.find("[WARNING]"), std::string::npos);
  EXPECT_NE(log.find("toml configuration doesn't include discover.endpoints definition"), std::string::npos) << log;
  // The optional metrics logger is off by default: a warning, and the agent runs on.
  EXPECT_NE(log.find("[WARNING]"), std::string::npos);
  EXPECT_NE(log.find("optional component [metrics logger] didn't start with error: metrics logger is disabled"),
            std::string::npos)
      << log;
  // Each search begins where the previous id was found, so the ids must appear in this order. A
  // missing id or an id out of order fails the check.
  std::size_t at = 0;
  for (const char* id :
       {"toml discovery", "n1", "sample uploader", "sample packer", "single sample uploader", "collector",
        "configuration_runner", "node_state", "expvar handler", "metrics pusher", "metrics logger", "statsd streamer",
        "updater", "tracker", "mqttManager", "LE scanner", "DNS check"}) {
    std::size_t found = log.find(std::string("starting component [") + id + "]", at);
    ASSERT_NE(found, std::string::npos) << id << " not started in order:\n" << log;
    at = found;
  }
  EXPECT_NE(log.find("[context=APPLICATION] successfully started component [toml discovery]"), std::string::npos);
  // Keys that several components declare have one default.
  EXPECT_EQ(log.find("is declared with different defaults"), std::string::npos) << log;
  // No thread of the running agent takes a stop signal itself: the waiting thread reads them.
  EXPECT_EQ(ThreadsTakingStopSignals(agent->pid()), std::vector<std::string>{});

  // SIGTERM ends the wait, and the orderly close is followed by status 0.
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(), 0) << agent->Log();
  // The services, the configuration manager and the fifteen components that started (the
  // diagnostic endpoint has no address by default).
  EXPECT_NE(agent->Log().find("all 17 objects closed"), std::string::npos) << agent->Log();
}

TEST_F(AgentProcessTest, MandatoryStartFailureEndsTheAgentBeforeLaterComponents) {
  // The testbed starts test components in the order they are listed. "broken" is mandatory and
  // fails, so the agent ends with status 1 after "first" started and before "later" starts or the
  // wait begins.
  CommandResult result = Run({kTestbed, "--config",
                              WriteConfig(Services() + "[[test.components]]\nid = \"first\"\nmandatory = true\n"
                                                       "[[test.components]]\nid = \"broken\"\nmandatory = true\n"
                                                       "start_error = \"no radio\"\n"
                                                       "[[test.components]]\nid = \"later\"\nmandatory = true\n")});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.error_output.find("[FATAL]"), std::string::npos) << result.error_output;
  EXPECT_NE(result.error_output.find("mandatory component [broken] didn't start with error: no radio"),
            std::string::npos)
      << result.error_output;
  EXPECT_NE(result.error_output.find("successfully started component [first]"), std::string::npos);
  EXPECT_EQ(result.error_output.find("starting component [later]"), std::string::npos);
  EXPECT_EQ(result.error_output.find("Waiting for death..."), std::string::npos);
}

TEST_F(AgentProcessTest, OptionalStartFailureCostsOnlyThatComponent) {
  // An optional component is one without `mandatory = true`. Its failure is only a warning, and
  // "after" still starts.
  auto agent = Start(kTestbed, Services() +
                                   "[[test.components]]\nid = \"extra\"\nstart_error = \"no sensor\"\n"
                                   "[[test.components]]\nid = \"after\"\nmandatory = true\n");
  ASSERT_TRUE(agent->WaitForLog("Waiting for death...")) << agent->Log();
  EXPECT_NE(agent->Log().find("[WARNING]"), std::string::npos);
  EXPECT_NE(agent->Log().find("optional component [extra] didn't start with error: no sensor"), std::string::npos);
  EXPECT_NE(agent->Log().find("successfully started component [after]"), std::string::npos);
  agent->Signal(SIGINT);
  EXPECT_EQ(agent->WaitExit(), 0) << agent->Log();
}

TEST_F(AgentProcessTest, HangingCloseEndsTheAgentAfterTheBound) {
  // The close bound is cut to 300 ms, and "stuck" takes an hour to close. The agent must still end
  // with 0 between 300 ms and 3 s after the signal.
  auto agent = Start(kTestbed, Services() +
                                   "[test]\nclose_bound = \"300ms\"\n"
                                   "[[test.components]]\nid = \"stuck\"\nclose_delay = \"1h\"\n");
  ASSERT_TRUE(agent->WaitForLog("Waiting for death...")) << agent->Log();
  auto signalled = Clock::now();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(5s), 0) << agent->Log();
  auto took = Clock::now() - signalled;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  // The stuck component is still closing; under a slow build the MQTT client's 500 ms quiesce may
  // be too.
  EXPECT_TRUE(agent->Log().find("1 of 18 objects still closing after 300ms, ending anyway") != std::string::npos ||
              agent->Log().find("2 of 18 objects still closing after 300ms, ending anyway") != std::string::npos)
      << agent->Log();
}

TEST_F(AgentProcessTest, KillRequestEndsTheAgent) {
  // No signal is sent. The killer component asks for the end 200 ms after it starts, and the
  // request is checked to come after the wait has begun.
  auto agent = Start(kTestbed, Services() +
                                   "[[test.components]]\nid = \"configuration_runner\"\nmandatory = true\n"
                                   "killer = true\nkill_after = \"200ms\"\n");
  EXPECT_EQ(agent->WaitExit(), 0) << agent->Log();
  std::string log = agent->Log();
  std::size_t waiting = log.find("Waiting for death...");
  ASSERT_NE(waiting, std::string::npos) << log;
  EXPECT_NE(log.find("killer configuration_runner is killing the process", waiting), std::string::npos) << log;
  EXPECT_NE(log.find("all 18 objects closed"), std::string::npos) << log;
}

TEST_F(AgentProcessTest, ClosedKillQueueEndsNothing) {
  auto agent = Start(kTestbed, Services() +
                                   "[[test.components]]\nid = \"node\"\nmandatory = true\n"
                                   "killer = true\nclose_kill_queue_after = \"50ms\"\n");
  ASSERT_TRUE(agent->WaitForLog("Waiting for death...")) << agent->Log();
  // Exits nothing within 600 ms: a closed kill queue is not a kill request, so only the SIGTERM
  // that follows ends the agent.
  EXPECT_FALSE(agent->WaitExit(600ms)) << agent->Log();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(), 0) << agent->Log();
  EXPECT_EQ(agent->Log().find("is killing the process"), std::string::npos);
}

TEST_F(AgentProcessTest, RetainedConfigurationRewritesTheFileEndsWithZeroAndIsSkippedAfterTheRestart) {
  // The node's key folder, whose public key the broker checks the agent's JWT with.
  auto secret = secrets::NewSecreter((dir_ / "keys").string());
  ASSERT_TRUE(secret.ok());
  ASSERT_TRUE((*secret)->GenerateRSASecrets().ok());
  std::string public_key = (dir_ / "node_public.pem").string();
  std::ofstream(public_key) << (*secret)->GetPublicSecret().value();
  fs::create_directories(dir_ / "certs");
  fs::create_directories(dir_ / "broker");
  testing::TestCertificates certificates((dir_ / "certs").string());
  // Set in the test process so the forked agent inherits it and trusts the broker's test
  // certificates.
  setenv("SSL_CERT_FILE", certificates.root_pem.c_str(), 1);  // the agent trusts the system's roots
  testing::MqttBroker broker(certificates, {.public_key_file = public_key, .audience = "project"},
                             (dir_ / "broker").string());
  testing::MqttObserver cloud(broker.plain_port());
  ASSERT_TRUE(cloud.WaitSubscribed(1));
  const std::string topic = "/devices/n1/config";
  // The last argument makes the message retained, so the broker hands it to the agent when the
  // agent subscribes later.
  cloud.Publish(topic, R"({"configVersion":5,"scannerConf":{"scanToggle":false}})", true);
  // Waits until the observer receives its own message, so the broker already holds the retained
  // configuration before the agent starts.
  ASSERT_TRUE(cloud.WaitFor([&](const auto& messages) {
    return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.topic == topic; });
  }));

  std::string config = Services();
  const std::string mqtt = "[clients.iot_mqtt]\n";
  // Points the MQTT client at the broker's JWT port and the project that the broker checks the
  // token's audience against.
  config.replace(config.find(mqtt), mqtt.size(),
                 mqtt + Format("broker_uri = \"ssl://127.0.0.1:%d\"\ncloud_provider = \"GCP\"\n"
                               "google_project_id = \"project\"\n",
                               broker.jwt_port()));
  config +=
      "[clients.iot_config]\ncloud_configurator_toggle = false\ncloud_configurator_randomization = 0\n"
      "[clients.iot_service]\nurl = \"http://127.0.0.1:9\"\n"
      "[backup]\npath = \"" +
      (dir_ / "backups").string() + "\"\n";
  auto agent = Start(kNode, config);
  // No signal is sent. Applying configuration version 5 makes configuration_runner end the
  // process, with status 0.
  EXPECT_EQ(agent->WaitExit(30s), 0) << agent->Log();
  std::string log = agent->Log();
  EXPECT_NE(log.find("Configuration is done from version 0 to version 5"), std::string::npos) << log;
  EXPECT_NE(log.find("killer configuration_runner is killing the process"), std::string::npos) << log;

  fs::path file = dir_ / "agent.toml";
  std::ifstream backup(dir_ / "backups" / "5_7" / "sarn_node.toml");
  std::stringstream before;
  before << backup.rdbuf();
  // The backup holds the file exactly as written before the agent rewrote it.
  EXPECT_EQ(before.str(), config);
  // The rewritten file is readable and writable by its owner only.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto rewritten = config::ReadTomlFile(file.string());
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().message();
  EXPECT_EQ(rewritten->at("config").If<config::Value::Table>()->at("version"), config::Value(5));
  EXPECT_EQ(rewritten->at("scanner").If<config::Value::Table>()->at("toggle"), config::Value(false));

  // Started again on the new file, as the supervisor does: the same retained version is skipped.
  Agent again(kNode, {"--config", file.string(), "--node.id", "n1"}, dir_ / "stderr-again.log");
  EXPECT_TRUE(again.WaitForLog(
      "skipping configuration change due to older (or equal) config version, [current=5] [incoming=5]", 30s))
      << again.Log();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.WaitExit(), 0) << again.Log();
  EXPECT_EQ(again.Log().find("is killing the process"), std::string::npos) << again.Log();
}

// The supervisor may stop the agent while it starts, as soon as any component has made it seen
// (a connection, a listening port, a datagram): the agent still closes what it opened.
TEST_F(AgentProcessTest, StopAskedForWhileComponentsStartEndsWithTheOrderlyClose) {
  // The same run for each stop signal, each with its own release file and log.
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(number));
    std::string name = std::to_string(number);
    fs::path release = dir_ / ("release-" + name);
    Agent agent(kTestbed,
                {"--config",
                 WriteConfig(Services() + "[[test.components]]\nid = \"held\"\nmandatory = true\nstart_waits_for = \"" +
                             release.string() + "\"\n"),
                 "--node.id", "n1"},
                dir_ / ("stderr-" + name + ".log"));
    // The held component is now inside its start. The signal sent next stays pending while that
    // start goes on.
    ASSERT_TRUE(agent.WaitForLog("starting component [held]")) << agent.Log();
    agent.Signal(number);
    std::ofstream(release).close();  // the held start goes on only once the signal is on its way
    EXPECT_EQ(agent.WaitExit(), 0) << agent.Log();
    // The agent still closes everything it opened, the held component included, before it ends
    // with 0.
    EXPECT_NE(agent.Log().find("all 18 objects closed"), std::string::npos) << agent.Log();
  }
}

TEST_F(AgentProcessTest, LaunchMetricsReachStatsd) {
  int port = 0;
  UniqueFd statsd = net::testing::LoopbackSocket(SOCK_DGRAM, &port);
  auto agent =
      Start(kNode, Services() + "[metrics.statsd]\naddress = \"udp://127.0.0.1:" + std::to_string(port) + "\"\n");
  // The two datagrams arrive in no fixed order. Sorting puts "app.launch_time" before
  // "app.respawns", since "l" comes before "r".
  std::vector<std::string> datagrams;
  for (int i = 0; i < 2; ++i) {
    pollfd ready{statsd.get(), POLLIN, 0};
    // Waits up to 20 s for each datagram.
    ASSERT_EQ(poll(&ready, 1, 20000), 1) << agent->Log();
    char buffer[256];
    ssize_t n = recv(statsd.get(), buffer, sizeof buffer, 0);
    // A failed recv gives an empty string instead of a negative length.
    datagrams.emplace_back(buffer, n > 0 ? n : 0);
  }
  std::sort(datagrams.begin(), datagrams.end());
  EXPECT_TRUE(datagrams[0].starts_with("app.launch_time:")) << datagrams[0];
  EXPECT_TRUE(datagrams[0].ends_with("|kv")) << datagrams[0];
  EXPECT_EQ(datagrams[1], "app.respawns:+1|g");
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(), 0);
}

TEST_F(AgentProcessTest, DiagnosticVariablesShowTheNodeAndItsEndpoints) {
  fs::path endpoint = dir_ / "endpoint-a";
  fs::create_directories(endpoint);
  // An empty cfg.toml in the endpoint folder is enough for the endpoint to be listed.
  std::ofstream(endpoint / "cfg.toml") << "";
  int port = net::testing::FreeTcpPort();
  // The diagnostic endpoint is on only when an address is set, as here.
  auto agent = Start(kNode, Services() + "[status]\nexpvar_address = \"127.0.0.1:" + std::to_string(port) + "\"\n" +
                                "[[discovery.endpoints]]\nendpointNum = 7\naddress = \"" + endpoint.string() +
                                "\"\ndeviceId = 0\ndeviceType = \"fs\"\n");
  ASSERT_TRUE(agent->WaitForLog("Waiting for death...")) << agent->Log();
  EXPECT_NE(agent->Log().find("expvar handler is listening on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << agent->Log();
  // The values checked are the node's id, its one endpoint's number, folder and type, and the
  // agent's own command line.
  auto response = httplib::Client("127.0.0.1", port).Get("/debug/vars");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  auto document = nlohmann::json::parse(response->body);
  const auto& node = document["tyvo-node"];
  EXPECT_EQ(node["id"], "n1");
  ASSERT_EQ(node["endpoints"].size(), 1u) << response->body;
  EXPECT_EQ(node["endpoints"][0]["num"], 7);
  EXPECT_EQ(node["endpoints"][0]["id"], endpoint.string());
  EXPECT_EQ(node["endpoints"][0]["type"], "fs");
  EXPECT_EQ(document["cmdline"][0], kNode);
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(), 0) << agent->Log();
}

}  // namespace
}  // namespace tyvo
