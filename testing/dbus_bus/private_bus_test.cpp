/*
 * Checks that the program-wide private bus stands in for the system bus as libdbus sees it, and
 * that two PrivateBus objects run apart and leave no process or folder behind once destroyed.
 */
#include "testing/dbus_bus/private_bus.h"

#include <dbus/dbus.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tyvo::testing {
namespace {

const auto* const bus_environment = install_private_system_bus();

// Signal 0 only probes; a refusal such as EPERM still means the process exists, so only ESRCH
// counts as gone.
bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

TEST(PrivateBus, SystemBusOfTheProcessIsOurs) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(std::string(address).rfind("unix:path=" + std::filesystem::temp_directory_path().string(), 0), 0u)
      << address;

  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  ASSERT_NE(connection, nullptr) << error.message;
  // Keeps libdbus from ending the test process if this connection is lost.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  EXPECT_EQ(dbus_bus_request_name(connection, "org.bluez", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error),
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

TEST(PrivateBus, TwoBusesAreApartAndStopCleansUp) {
  pid_t pid = -1;
  std::string folder;
  {
    PrivateBus first;
    PrivateBus second;
    EXPECT_NE(first.address(), second.address());
    EXPECT_NE(first.pid(), second.pid());
    pid = first.pid();
    folder = first.folder();
    EXPECT_TRUE(process_exists(pid));
    EXPECT_TRUE(std::filesystem::exists(folder));
  }
  // Leaving the block destroys both buses, and each destructor sends SIGTERM and reaps its daemon
  // with waitpid, so the pid no longer names a live process here.
  EXPECT_FALSE(process_exists(pid));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace tyvo::testing
