#include "testing/dbus_bus/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::testing {
namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kAddressFd = 3;  // the daemon prints its address on this descriptor

// Reads the line the daemon prints once it listens, or fails after the start time-out.
std::string read_address_line(int fd) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kStartTimeoutMs) <= 0) {
      throw std::runtime_error("dbus-daemon did not report its address");
    }
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      throw std::runtime_error("dbus-daemon ended before reporting its address");
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  line.pop_back();
  return line;
}

}  // namespace

PrivateBus::PrivateBus() : folder_(tyvo::testing::MakeTempFolder("tyvo-bus-")) {
  std::string config_path = folder_ + "/bus.conf";
  try {
    write_config(config_path);
    spawn(config_path);
  } catch (...) {
    std::filesystem::remove_all(folder_);
    throw;
  }
}

PrivateBus::~PrivateBus() {
  stop_daemon();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PrivateBus::stop_daemon() {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void PrivateBus::write_config(const std::string& config_path) const {
  std::ofstream out(config_path);
  out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path="
      << folder_
      << "/system_bus_socket</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + config_path);
  }
}

void PrivateBus::spawn(const std::string& config_path) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  std::string config_arg = "--config-file=" + config_path;
  std::string address_arg = "--print-address=" + std::to_string(kAddressFd);
  char* argv[] = {const_cast<char*>("dbus-daemon"), config_arg.data(),  const_cast<char*>("--nofork"),
                  const_cast<char*>("--nosyslog"),  address_arg.data(), nullptr};
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The daemon must not outlive a test that
    // crashed before it could stop it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent || dup2(pipe_fds[1], kAddressFd) < 0) _exit(127);
    execvp(argv[0], argv);
    _exit(127);
  }
  int fork_error = errno;
  close(pipe_fds[1]);
  if (pid_ < 0) {
    close(pipe_fds[0]);
    throw std::runtime_error(std::string("cannot start dbus-daemon: ") + std::strerror(fork_error));
  }
  try {
    address_ = read_address_line(pipe_fds[0]);
  } catch (...) {
    close(pipe_fds[0]);
    stop_daemon();
    throw;
  }
  close(pipe_fds[0]);
}

void PrivateBusEnvironment::SetUp() {
  bus_ = std::make_unique<PrivateBus>();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
}

void PrivateBusEnvironment::TearDown() { bus_.reset(); }

PrivateBusEnvironment* install_private_system_bus() {
  // One bus per program, however many of its files ask for it.
  static PrivateBusEnvironment* const environment = [] {
    auto* created = new PrivateBusEnvironment;
    ::testing::AddGlobalTestEnvironment(created);  // GoogleTest owns it from here
    return created;
  }();
  return environment;
}

}  // namespace tyvo::testing

// libdbus opens a private connection under its global bus lock and, when that connection is
// closed, takes the bus lock again under the connection's own lock. ThreadSanitizer sees the
// two orders as a possible deadlock; they never meet, since each connection is opened and
// closed by its one owner thread.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }
