// Feeds arbitrary bytes, taken as one marshalled D-Bus message, through the readers of
// incoming messages: the arguments, BlueZ's property events and the managed-object listing.
#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>

#include "libtyvo/dbus/bluez_signals.h"
#include "libtyvo/dbus/message.h"
#include "libtyvo/dbus/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;  // libdbus refuses a null buffer outright
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* raw = dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error);
  dbus_error_free(&error);
  if (raw == nullptr) return 0;
  tyvo::dbus::Message message(raw);
  std::vector<tyvo::dbus::Value> args = message.args();
  tyvo::dbus::to_property_event(message);
  tyvo::dbus::managed_objects_from(args);
  // What was read must be writable again.
  tyvo::dbus::Message copy = tyvo::dbus::Message::signal("/copy", "org.tyvo.Fuzz", "Copy");
  copy.append(args);
  return 0;
}
