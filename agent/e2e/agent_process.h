// The real tyvo-node as a child process of a test: its own environment, standard output and
// error appended to one log file, stopped by signal or SIGKILL.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tyvo::e2e {

class AgentProcess {
 public:
  // Starts `program` with `args`; `environment` is added to (and overrides) the test's own.
  AgentProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment, const std::string& log_path);
  ~AgentProcess();  // SIGKILL when still running
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string Log() const;
  // Waits until the log holds `text` at or after `from` (a byte offset).
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) const;
  void Signal(int number) const;
  // The exit status (128 + signal when killed), or none while it still runs after `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

}  // namespace tyvo::e2e
