/*
 * Runs a program directly through posix_spawnp with its standard output and error on two pipes,
 * reads both until they close, then waits for its exit status. SpawnSetup fixes the child's
 * descriptors, signal mask, dispositions and process group. Collect and WaitExitUntil share one
 * deadline computed in RunCommand, and when it passes the whole process group is killed and
 * reaped.
 */
#include "libs/base/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/base/text.h"
#include "libs/base/unique_fd.h"

extern char** environ;

namespace tyvo {

namespace {

struct Pipe {
  UniqueFd read, write;
  bool Open() {
    int fds[2];
    // O_CLOEXEC keeps the parent's copies of both ends out of the child; the dup2 file actions
    // give the child fresh descriptors 1 and 2, which do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// Spawn settings: pipes on 1 and 2, /dev/null on 0, nothing else open, own process group,
// clean signals.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  void Prepare(int out_fd, int err_fd) {
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
    // Descriptors inherited without O_CLOEXEC from whoever started us stay out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    // Group 0 puts the child in a new process group whose id is its own pid, which is what lets
    // RunCommand reach it and its descendants with kill(-pid).
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal death maps to 128 plus the signal number, so SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return StatusCode(status);
}

// Waits for the exit until the deadline; nullopt when it passes first.
std::optional<int> WaitExitUntil(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return WaitExit(pid);
  // Polls with WNOHANG every 2 ms because waitpid has no time-out; a waitpid error other than
  // EINTR yields -1, not nullopt.
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return StatusCode(status);
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    ::usleep(2000);
  }
}

// Reads both pipes to their end; false when the deadline passes first.
bool Collect(int out_fd, int err_fd, std::string* out, std::string* err,
             std::optional<std::chrono::steady_clock::time_point> deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    int wait_ms = -1;
    if (deadline) {
      // The poll wait is recomputed each round from what is left of the deadline, so output that
      // keeps arriving cannot extend it.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(left.count());
    }
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    for (int n = 0; n < 2; ++n) {
      if (fds[n].fd < 0 || fds[n].revents == 0) continue;
      ssize_t got = ::read(fds[n].fd, buf, sizeof(buf));
      if (got > 0) {
        sinks[n]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A read of 0 is end of file; setting the slot's fd to -1 makes poll skip it, so that
        // stream stops being watched.
        fds[n].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

Result<CommandResult> RunCommand(const std::vector<std::string>& argv,
                                 std::optional<std::chrono::milliseconds> timeout) {
  if (argv.empty()) return Error("run command: no program given");
  Pipe out, err;
  if (!out.Open() || !err.Open())
    return Error(Format("run command %q: unable to create a pipe: %s", argv[0], std::strerror(errno)));

  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers; the strings stay owned by argv, which outlives the
  // call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  setup.Prepare(out.write.get(), err.write.get());
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) return Error(Format("unable to start %q: %s", argv[0], std::strerror(rc)));
  // Without closing the parent's write ends, Collect would never see end of file, since those
  // copies keep both pipes open after the child exits.
  out.write.reset();
  err.write.reset();

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  CommandResult result;
  std::optional<int> status;
  // The deadline also bounds Collect because a descendant that inherited the pipes can hold them
  // open after the program itself exits.
  if (Collect(out.read.get(), err.read.get(), &result.output, &result.error_output, deadline)) {
    status = WaitExitUntil(pid, deadline);
  }
  if (!status) {
    ::kill(-pid, SIGKILL);
    WaitExit(pid);
    return Error(Format("command %q timed out after %v", argv[0], *timeout));
  }
  result.exit_status = *status;
  return result;
}

}  // namespace tyvo
