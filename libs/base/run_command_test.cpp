#include "libs/base/run_command.h"
#include "testing/temp_folder/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tyvo {
namespace {

using namespace std::chrono_literals;

// Puts a fake program in a folder at the front of PATH.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  void FakeProgram(const std::string& name, const std::string& script) {
    std::filesystem::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    ::chmod(p.c_str(), 0755);
  }

  tyvo::testing::TempFolder temp_{"run_command_test."};
  std::filesystem::path dir_ = temp_.path();
  std::string old_path_;
};

TEST_F(RunCommandTest, CapturesOutputAndStatusWithoutShell) {
  FakeProgram("uname", "echo \"fake $1\"; echo oops >&2; exit 3");
  Result<CommandResult> r = RunCommand({"uname", "-a; rm -rf /"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->output, "fake -a; rm -rf /\n");
  EXPECT_EQ(r->error_output, "oops\n");
  EXPECT_EQ(r->exit_status, 3);
}

TEST_F(RunCommandTest, MissingProgramIsAnError) {
  Result<CommandResult> r = RunCommand({"no-such-program-here"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("no-such-program-here"), std::string::npos);
  EXPECT_FALSE(RunCommand({}).ok());
}

TEST_F(RunCommandTest, TimeOutKillsTheProgramAndItsChildren) {
  FakeProgram("slow", "sleep 30 & sleep 30");
  auto start = std::chrono::steady_clock::now();
  Result<CommandResult> r = RunCommand({"slow"}, 100ms);
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(RunCommandTest, ChildSeesNoOpenDescriptorsOfOurs) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FakeProgram("fds", "ls /proc/self/fd");
  Result<CommandResult> r = RunCommand({"fds"});
  ::close(fd);
  ASSERT_TRUE(r.ok());
  // 0, 1, 2 and the descriptor ls opens to read the folder.
  EXPECT_EQ(r->output, "0\n1\n2\n3\n");
}

// The agent blocks SIGINT and SIGTERM in all its threads: a program it starts still gets an
// empty mask and the default dispositions, so that it can be stopped as usual.
TEST_F(RunCommandTest, ChildGetsAnEmptySignalMaskAndDefaultDispositions) {
  sigset_t stop, saved;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &saved);
  struct sigaction ignore {
  }, saved_hangup{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &saved_hangup);
  // No shell in between: the shell clears its mask when it starts.
  Result<CommandResult> r = RunCommand({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  sigaction(SIGHUP, &saved_hangup, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message();
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(r->output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << r->output;
  EXPECT_EQ(blocked, 0u) << r->output;
  // Of the signals below 32: glibc itself leaves its two internal ones above them ignored.
  EXPECT_EQ(ignored & 0x7fffffffu, 0u) << r->output;
}

}  // namespace
}  // namespace tyvo
