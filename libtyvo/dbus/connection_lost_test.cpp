#include <chrono>

#include <gtest/gtest.h>

#include "libtyvo/dbus/connection.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::dbus {
namespace {

using namespace std::chrono_literals;

auto* const lost_bus_environment = testing::install_private_system_bus();

// libdbus's default would _exit the process here; the owner must see the loss instead.
TEST(ConnectionLost, BusGoingAwayIsReportedNotFatal) {
  auto connection = Connection::open_system();
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_TRUE(connection->is_connected());

  lost_bus_environment->bus()->stop_daemon();

  auto start = std::chrono::steady_clock::now();
  while (connection->next_message(50ms)) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);  // noticed, not waited out
  EXPECT_FALSE(connection->is_connected());
  auto reply = connection->call("org.bluez", "/", "org.freedesktop.DBus.Peer", "Ping", {}, 100ms);
  EXPECT_FALSE(reply);
  EXPECT_FALSE(connection->add_match("type='signal'"));
}

}  // namespace
}  // namespace tyvo::dbus
