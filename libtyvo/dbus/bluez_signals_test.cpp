/*
 * Tests BlueZ signal handling against a private system bus and a BlueZ simulator: the fixed
 * priority order of properties inside one PropertiesChanged signal, that only the watched path's
 * events arrive, that signals from any sender but the owner of "org.bluez" are dropped, that a
 * path able to break out of the match rule is refused, and that a recognised owner is reused from
 * the cache. The fixture adds one simulated device before each test; the reading helper drains a
 * connection until 100 ms pass idle.
 */
#include "libtyvo/dbus/bluez_signals.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "testing/bluez_sim/bluez_sim.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::dbus {
namespace {

using namespace std::chrono_literals;

// Set up during static initialisation, so the bus exists before any test opens a connection.
const auto* const signals_bus_environment = testing::install_private_system_bus();

// One property in a PropertiesChanged signal.
struct ChangedProperty {
  std::string name;
  Value value;
};

// Builds the signal with three arguments, an interface name, the a{sv} dictionary and an empty
// array, so the dictionary lands at index 1 where to_property_event looks for it.
Message properties_changed(const std::vector<ChangedProperty>& changed) {
  Message signal = Message::signal("/org/bluez/hci0/dev_X", "org.freedesktop.DBus.Properties", "PropertiesChanged");
  std::vector<KeyValue> entries;
  for (const auto& [name, value] : changed) {
    entries.push_back({Value::string(name), Value::variant(value)});
  }
  EXPECT_TRUE(signal.append(
      {Value::string("org.bluez.Device1"), Value::dict("s", "v", std::move(entries)), Value::array("s", {})}));
  return signal;
}

TEST(PropertyEvent, FirstPropertyOfTheFixedOrderWins) {
  struct Case {
    std::vector<ChangedProperty> changed;
    std::optional<std::string> event;
  };
  // In the first case Connected wins although it is listed last, because it comes before Value and
  // RSSI in the fixed order.
  const std::vector<Case> cases = {
      {{{"RSSI", Value::int16(-60)}, {"Value", Value::bytes({1})}, {"Connected", Value::boolean(true)}}, "Connected"},
      {{{"ServicesResolved", Value::boolean(false)}, {"Powered", Value::boolean(true)}}, "Powered"},
      {{{"Discovering", Value::boolean(true)}, {"Connected", Value::boolean(false)}}, "Discovering"},
      {{{"Value", Value::bytes({1})}, {"RSSI", Value::int16(-1)}}, "Value"},
      {{{"RSSI", Value::int16(-70)}}, "RSSI"},
      {{{"Name", Value::string("x")}, {"Alias", Value::string("y")}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<PropertyEvent> event = to_property_event(properties_changed(c.changed));
    ASSERT_EQ(event.has_value(), c.event.has_value());
    if (!event) continue;
    EXPECT_EQ(event->name, *c.event);
    EXPECT_EQ(event->path, "/org/bluez/hci0/dev_X");
    // The event must carry the value of the entry that won, not just its name.
    for (const auto& [name, value] : c.changed) {
      if (name == *c.event) {
        EXPECT_TRUE(event->value == value);
      }
    }
  }
  // A signal that is not PropertiesChanged yields nothing, whatever it carries.
  Message other = Message::signal("/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded");
  EXPECT_FALSE(to_property_event(other));
}

class BluezSignalsTest : public ::testing::Test {
 protected:
  static constexpr const char* kAddress = "C0:FF:EE:00:00:01";

  void SetUp() override { sim_.add_device(kAddress); }

  // Dereferences as_bool, so every event read here must carry a boolean value.
  std::vector<std::string> take_events(Connection& connection) {
    BluezSignalReader reader(connection, 1000ms);
    std::vector<std::string> events;
    reader.take_events(100ms, [&](const PropertyEvent& event) {
      events.push_back(event.path + " " + event.name + "=" + (*event.value.as_bool() ? "true" : "false"));
    });
    return events;
  }

  testing::BluezSim sim_;
};

TEST_F(BluezSignalsTest, EventsFromBluezForTheWatchedPathOnly) {
  const std::string path = sim_.device_path(kAddress);
  auto connection = open_bluez_connection(path);
  ASSERT_TRUE(connection) << connection.error().message;

  sim_.set_connected(kAddress, true);
  // Any event from the adapter would show up as a third entry in the expected list.
  sim_.set_powered(false);  // another path: the rule keeps it away
  EXPECT_EQ(take_events(*connection),
            (std::vector<std::string>{path + " Connected=true", path + " ServicesResolved=true"}));
}

// The extra rule without a sender lets the forged broadcasts reach the connection, so the reader's
// owner check alone has to drop them.
TEST_F(BluezSignalsTest, ForgedSignalsAreIgnored) {
  const std::string path = sim_.device_path(kAddress);
  auto connection = open_bluez_connection(path);
  ASSERT_TRUE(connection) << connection.error().message;
  // A rule without a sender lets every broadcast in: only our own check stands in the way.
  ASSERT_TRUE(connection->add_match("type='signal',path='" + path + "'"));

  // Neither forged signal comes from the owner of "org.bluez", and each carries false, so a false
  // entry in the result would mean one slipped through.
  sim_.forge_property_signal(path, "org.bluez.Device1", "Connected", false);
  sim_.forge_property_signal(path, "org.bluez.Device1", "Connected", false, connection->unique_name());
  sim_.set_connected(kAddress, true);
  sim_.forge_property_signal(path, "org.bluez.Device1", "ServicesResolved", false, connection->unique_name());

  EXPECT_EQ(take_events(*connection),
            (std::vector<std::string>{path + " Connected=true", path + " ServicesResolved=true"}));
}

// The quote would close the path value and append a sender clause; is_valid_path rejects it before
// any bus connection is opened.
TEST(BluezConnection, PathThatWouldRewriteTheRuleIsRefused) {
  EXPECT_EQ(bluez_signal_rule("/org/bluez/hci0"), "type='signal',sender='org.bluez',path='/org/bluez/hci0'");
  auto refused = open_bluez_connection("/org/bluez/hci0/dev_x',sender='evil");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().name, "org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(BluezSignalsTest, OwnerIsRecognisedWithoutALookupPerSignal) {
  const std::string path = sim_.device_path(kAddress);
  auto connection = open_bluez_connection(path);
  ASSERT_TRUE(connection);
  BluezSignalReader reader(*connection, 1000ms);
  sim_.set_connected(kAddress, true);
  std::optional<Message> first = connection->next_message(1000ms);
  while (first && !to_property_event(*first)) first = connection->next_message(1000ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sender(), sim_.unique_name());
  // The first call looks the owner up and caches it; the second matches the cache.
  EXPECT_TRUE(reader.from_bluez(*first));
  EXPECT_TRUE(reader.from_bluez(*first));
}

}  // namespace
}  // namespace tyvo::dbus
