// BlueZ's property signals as one event each, taken only from BlueZ itself: a signal
// counts when its sender is the unique name that currently owns "org.bluez".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "libtyvo/dbus/connection.h"
#include "libtyvo/dbus/message.h"
#include "libtyvo/dbus/result.h"
#include "libtyvo/dbus/value.h"

namespace tyvo::dbus {

inline constexpr const char* kBluezService = "org.bluez";

// One changed property of a PropertiesChanged signal.
struct PropertyEvent {
  std::string path;
  std::string name;  // Powered, Discovering, Connected, ServicesResolved, Value or RSSI
  Value value;
};

// The first of Powered, Discovering, Connected, ServicesResolved, Value and RSSI that a
// PropertiesChanged signal carries; none for other messages or properties.
std::optional<PropertyEvent> to_property_event(const Message& message);

// "type='signal',sender='org.bluez',path='<path>'"
std::string bluez_signal_rule(const std::string& path);

// A private system bus connection with the BlueZ signal rule for path.
Result<Connection> open_bluez_connection(const std::string& path);

// Reads a connection's messages and hands on the property events that BlueZ sent.
class BluezSignalReader {
 public:
  BluezSignalReader(Connection& connection, milliseconds owner_lookup_timeout);

  // Whether message comes from the current owner of "org.bluez". The owner is looked up
  // again when another sender appears, so a restarted BlueZ is still recognised.
  bool from_bluez(const Message& message);

  // Takes messages until idle passes without one (or the connection is lost) and calls
  // handle for each property event from BlueZ; every other message is dropped.
  void take_events(milliseconds idle, const std::function<void(const PropertyEvent&)>& handle);

 private:
  std::optional<std::string> lookup_owner();

  Connection& connection_;
  milliseconds lookup_timeout_;
  std::string owner_;
};

}  // namespace tyvo::dbus
