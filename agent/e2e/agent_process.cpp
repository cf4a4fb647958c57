/*
 * Starts a program as a child with a merged environment and its output appended to a log file,
 * then lets a test read that log, poll it for text, send signals and collect the exit status.
 * WaitExit stores the status once the child is reaped, and Signal and the destructor both check it
 * so that no signal or second wait goes to a pid already reaped.
 */
#include "agent/e2e/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tyvo::e2e {

using namespace std::chrono_literals;

AgentProcess::AgentProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment, const std::string& log_path)
    : log_path_(log_path) {
  // Everything the child needs is made before fork: only async-signal-safe calls after it.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : merged) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp and argv point into env_texts and arg_texts, which must stay alive until execve; the
  // child's copy of this frame keeps them.
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts = {program};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor out of the exec'd program; only the two dup2 copies, which do
  // not carry the flag, survive the exec.
  const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

  pid_ = fork();
  if (pid_ == 0) {
    // The child gets SIGKILL when the parent thread that forked it ends, so a crashed test leaves
    // no agent running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // WaitExit sees 127 when execve fails, for example on a wrong program path; argv[0] is used as
    // the path, with no PATH search.
    _exit(127);
  }
  close(log_fd);
}

AgentProcess::~AgentProcess() {
  if (!exit_status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string AgentProcess::Log() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool AgentProcess::WaitForLog(const std::string& text, std::chrono::milliseconds timeout, std::size_t from) const {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    std::string log = Log();
    // Text before `from` is ignored, so a test can wait for output of a later run appended to the
    // same log.
    if (log.size() > from && log.find(text, from) != std::string::npos) return true;
  }
  return false;
}

void AgentProcess::Signal(int number) const {
  if (!exit_status_) kill(pid_, number);
}

std::optional<int> AgentProcess::WaitExit(std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout;
       !exit_status_ && std::chrono::steady_clock::now() < deadline;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child killed by a signal reports 128 plus the signal, for example 137 for SIGKILL (9).
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return exit_status_;
}

}  // namespace tyvo::e2e
