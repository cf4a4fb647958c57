/*
 * Turns BlueZ PropertiesChanged signals into single events, builds the match rule that scopes a
 * connection to one object path, and opens a system bus connection carrying that rule.
 * BluezSignalReader sits on that connection: take_events pulls messages until an idle gap,
 * converts each with to_property_event and passes on only those whose sender matches the cached
 * unique name of "org.bluez", looking the owner up again through GetNameOwner on a miss. The rule
 * filters at the bus; the sender check filters again locally.
 */
#include "libtyvo/dbus/bluez_signals.h"

#include <array>

namespace tyvo::dbus {
namespace {

// The order here, not the order inside the signal, decides which property wins when several are
// present.
constexpr std::array<const char*, 6> kEventProperties = {"Powered",          "Discovering", "Connected",
                                                         "ServicesResolved", "Value",       "RSSI"};

}  // namespace

std::optional<PropertyEvent> to_property_event(const Message& message) {
  if (!message.is_signal("org.freedesktop.DBus.Properties", "PropertiesChanged")) return std::nullopt;
  std::vector<Value> args = message.args();
  // The second argument is the dictionary of changed properties; any other shape yields no event.
  if (args.size() < 2 || args[1].signature() != "a{sv}") return std::nullopt;
  for (const char* name : kEventProperties) {
    if (const Value* value = args[1].find(name)) return PropertyEvent{message.path(), name, value->unwrap()};
  }
  return std::nullopt;
}

std::string bluez_signal_rule(const std::string& path) {
  // The path is inserted as-is, which is why open_bluez_connection validates it before building
  // the rule.
  return std::string("type='signal',sender='") + kBluezService + "',path='" + path + "'";
}

Result<Connection> open_bluez_connection(const std::string& path) {
  // The path goes into a match rule: a quote in it would rewrite the rule.
  if (!Message::is_valid_path(path)) return Error{"org.freedesktop.DBus.Error.InvalidArgs", "Invalid object path"};
  Result<Connection> connection = Connection::open_system();
  if (!connection) return connection;
  Status added = connection->add_match(bluez_signal_rule(path));
  // On failure the fresh connection is destroyed here, which closes it.
  if (!added) return added.error();
  return connection;
}

BluezSignalReader::BluezSignalReader(Connection& connection, milliseconds owner_lookup_timeout)
    : connection_(connection), lookup_timeout_(owner_lookup_timeout) {}

std::optional<std::string> BluezSignalReader::lookup_owner() {
  auto reply = connection_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                                {Value::string(kBluezService)}, lookup_timeout_);
  // Only a reply of exactly one string counts as an owner.
  if (!reply || reply->size() != 1 || reply->front().as_string() == nullptr) return std::nullopt;
  return *reply->front().as_string();
}

bool BluezSignalReader::from_bluez(const Message& message) {
  const std::string sender = message.sender();
  if (sender.empty()) return false;
  // A cached match avoids a bus round trip; any other sender triggers a fresh lookup, so every
  // foreign signal costs one call.
  if (!owner_.empty() && sender == owner_) return true;
  std::optional<std::string> owner = lookup_owner();
  // A failed lookup keeps the previous owner_ unchanged.
  if (!owner) return false;
  owner_ = *owner;
  return sender == owner_;
}

void BluezSignalReader::take_events(milliseconds idle, const std::function<void(const PropertyEvent&)>& handle) {
  // Ends when next_message returns none: the idle time passed without a message, or the connection
  // was lost.
  while (std::optional<Message> message = connection_.next_message(idle)) {
    std::optional<PropertyEvent> event = to_property_event(*message);
    // The conversion comes first, so messages that are not property events never trigger an owner
    // lookup.
    if (event && from_bluez(*message)) handle(*event);
  }
}

}  // namespace tyvo::dbus
