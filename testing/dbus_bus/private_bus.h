// A dbus-daemon of our own, listening on a socket in a fresh temporary folder, so tests
// that talk to "the system bus" never reach the machine's bus and never meet each other.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace tyvo::testing {

class PrivateBus {
 public:
  // Starts the daemon and waits until it listens; throws std::runtime_error on failure.
  PrivateBus();
  // Stops the daemon by its process id and removes the folder.
  ~PrivateBus();

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }

  // Ends the daemon now, as a crash of the bus would; connections to it are lost.
  void stop_daemon();

 private:
  void write_config(const std::string& config_path) const;
  void spawn(const std::string& config_path);

  std::string folder_;
  std::string address_;
  pid_t pid_ = -1;
};

// Starts a PrivateBus before the first test of the process and points DBUS_SYSTEM_BUS_ADDRESS
// at it (libdbus reads that variable once per process, so it must be set before any
// connection is opened); stops it after the last test.
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  PrivateBus* bus() const { return bus_.get(); }

 private:
  std::unique_ptr<PrivateBus> bus_;
};

// Registers a PrivateBusEnvironment with GoogleTest, once per test program: every file of the
// program that calls it, at namespace scope, gets the same one:
// `const auto* const bus = tyvo::testing::install_private_system_bus();`.
PrivateBusEnvironment* install_private_system_bus();

}  // namespace tyvo::testing
