// How fast tyvo-node starts and how much memory it holds once started: runs the agent on the
// example configuration (its data folder moved to a temporary one) several times and prints the
// time from start to "Waiting for death..." and the resident memory at that moment.
//
//   build/default/agent/application/tyvo_node_startup_bench [runs]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Resident memory of the process in kB, from /proc.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Run {
  double millis = -1;
  long rss_kb = -1;
};

Run StartOnce(const std::string& config, const fs::path& log) {
  fs::remove(log);  // no line of an earlier run may count
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    execl(TYVO_NODE_PROGRAM, TYVO_NODE_PROGRAM, "--config", config.c_str(), "--node.id", "bench-node",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  Run run;
  for (auto deadline = started + std::chrono::seconds(20); Clock::now() < deadline;) {
    if (ReadFile(log).find("Waiting for death...") != std::string::npos) {
      run.millis = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      run.rss_kb = ResidentKb(pid);
      break;
    }
    usleep(200);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (run.millis < 0) std::fprintf(stderr, "the agent did not start:\n%s", ReadFile(log).c_str());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  tyvo::testing::TempFolder temp("tyvo_startup.");
  const fs::path dir = temp.path();

  std::string config = ReadFile(TYVO_EXAMPLE_CONFIG);
  // The example's endpoints are Bluetooth ones, which a machine without a Bluetooth stack cannot
  // open: the agent is measured without endpoints (they are the file's last tables).
  if (std::size_t endpoints = config.find("[[discovery.endpoints]]"); endpoints != std::string::npos) {
    config.erase(endpoints);
  }
  for (std::size_t at; (at = config.find("/tmp/tyvo-node")) != std::string::npos;) {
    config.replace(at, 14, dir.string());
  }
  fs::path config_path = dir / "agent.toml";
  std::ofstream(config_path) << config;

  std::vector<double> millis;
  std::vector<long> rss;
  for (int i = 0; i < runs; ++i) {
    Run run = StartOnce(config_path.string(), dir / "stderr.log");
    if (run.millis < 0) return 1;
    millis.push_back(run.millis);
    rss.push_back(run.rss_kb);
  }
  std::sort(millis.begin(), millis.end());
  std::sort(rss.begin(), rss.end());
  std::printf("tyvo-node on the example configuration, %d runs\n", runs);
  std::printf("start to \"Waiting for death...\": median %.1f ms, best %.1f ms, worst %.1f ms\n", millis[runs / 2],
              millis.front(), millis.back());
  std::printf("resident memory once started: median %.1f MB, worst %.1f MB\n", rss[runs / 2] / 1024.0,
              rss.back() / 1024.0);
  return 0;
}
