// Runs the tyvo-node program as the node's supervisor would.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/config/build_settings.h"
#include "libs/base/run_command.h"

namespace tyvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TyvoNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tyvo_node_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteConfig(const std::string& name, std::string_view content) {
    fs::path path = dir_ / name;
    std::ofstream(path) << content;
    return path.string();
  }

  static std::string Program() { return TYVO_NODE_PROGRAM; }

  static CommandResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), Program());
    auto result = RunCommand(args, 20s);
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : CommandResult{};
  }

  fs::path dir_;
};

TEST_F(TyvoNodeTest, VersionKeyPrintsTheBuildVersion) {
  std::string config = WriteConfig("node.cfg", "version = true\n");
  CommandResult result = Run({"-config", config, "-node.id=n1"});
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
  EXPECT_EQ(result.output, std::string(config::build::kVersion) + "\n");
}

TEST_F(TyvoNodeTest, MalformedConfigurationIsFatal) {
  std::string config = WriteConfig("bad.toml", "[clients]\nurl = = 1\n");
  CommandResult result = Run({"--config", config});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.error_output.find("[FATAL]"), std::string::npos) << result.error_output;
  EXPECT_NE(result.error_output.find("cannot load config from toml with error " + config + ":2:7: "), std::string::npos)
      << result.error_output;
}

TEST_F(TyvoNodeTest, BadCommandLine) {
  CommandResult unknown = Run({"--bogus=1"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_TRUE(unknown.error_output.starts_with("flag provided but not defined: -bogus\nUsage of tyvo-node:"))
      << unknown.error_output;
  CommandResult incomplete = Run({"--node.id"});
  EXPECT_EQ(incomplete.exit_status, 2);
  EXPECT_TRUE(incomplete.error_output.starts_with("flag needs an argument: -node.id\n")) << incomplete.error_output;
}

TEST_F(TyvoNodeTest, EndsCleanlyOnSigterm) {
  std::string log_path = (dir_ / "stderr.log").string();
  std::string program = Program();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FILE* log = std::freopen(log_path.c_str(), "w", stderr);
    if (log == nullptr) _exit(127);
    execl(program.c_str(), program.c_str(), "--node.id", "n1", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto ReadLog = [&] {
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ReadLog().find("Waiting for death...") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::string log = ReadLog();
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("[INFO]"), std::string::npos) << log;
  EXPECT_NE(log.find("[context=APPLICATION] Waiting for death..."), std::string::npos) << log;
}

}  // namespace
}  // namespace tyvo
