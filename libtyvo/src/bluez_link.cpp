/*
 * Helpers that connect the library to BlueZ over D-Bus. They build adapter and device object paths
 * and check, through the managed-object list, that an adapter exists. They turn PropertiesChanged
 * signals into per-property events, run time-bounded signal passes, and end the process by signal.
 */
#include "libtyvo/src/bluez_link.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "libtyvo/src/log.h"

namespace tyvo::bluez_link {
namespace {

constexpr std::array<const char*, 6> kEventProperties = {"Powered",          "Discovering", "Connected",
                                                         "ServicesResolved", "Value",       "RSSI"};

}  // namespace

std::string adapter_path(uint8_t adapter_id) { return "/org/bluez/hci" + std::to_string(adapter_id); }

std::string device_path(uint8_t adapter_id, const std::string& address) {
  std::string path = adapter_path(adapter_id) + "/dev_" + address;
  // Only the address part is changed: adapter 0 with "AA:BB:CC:DD:EE:FF" gives
  // "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF".
  std::replace(path.begin() + static_cast<long>(path.size() - address.size()), path.end(), ':', '_');
  return path;
}

dbus::ObjectRef bluez_object(const std::string& path) { return dbus::ObjectRef{dbus::kBluezService, path}; }

bool adapter_exists(dbus::Connection& connection, const std::string& path, milliseconds timeout) {
  auto objects = dbus::get_managed_objects(connection, bluez_object("/"), timeout);
  // A failed call reads as "no adapter", the same as a missing one.
  if (!objects) return false;
  return std::any_of(objects->begin(), objects->end(), [&](const dbus::ManagedObject& object) {
    // The path must carry the adapter interface, so a device path gives false.
    return object.path == path && object.interfaces.count(kAdapterInterface) != 0;
  });
}

std::vector<dbus::PropertyEvent> property_events(const dbus::Message& message) {
  std::vector<dbus::PropertyEvent> events;
  if (!message.is_signal("org.freedesktop.DBus.Properties", "PropertiesChanged")) return events;
  std::vector<dbus::Value> args = message.args();
  // The second argument of PropertiesChanged is the changed-property dict. Any other shape gives
  // no events.
  if (args.size() < 2 || args[1].signature() != "a{sv}") return events;
  for (const char* name : kEventProperties) {
    // Events come out in list order, not message order, and with the variant stripped.
    if (const dbus::Value* value = args[1].find(name)) events.push_back({message.path(), name, value->unwrap()});
  }
  return events;
}

void event_pass(dbus::Connection& connection, dbus::BluezSignalReader& reader, milliseconds idle, milliseconds limit,
                const std::function<void(const dbus::PropertyEvent&)>& handle) {
  // A steady flow of signals must not keep the owner from its stop flag and link checks.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= milliseconds(0)) return;
    // Each wait is cut to the time left, so the pass never overruns `limit`. A wait that yields no
    // message ends the pass early.
    std::optional<dbus::Message> message = connection.next_message(std::min(idle, left));
    if (!message) return;
    std::vector<dbus::PropertyEvent> events = property_events(*message);
    // Signals from elsewhere are dropped even when they carry watched properties.
    if (events.empty() || !reader.from_bluez(*message)) continue;
    for (const dbus::PropertyEvent& event : events) handle(event);
  }
}

void terminate_process(const char* target, const char* line) {
  log::error(target, line);
  ::kill(::getpid(), SIGTERM);
}

}  // namespace tyvo::bluez_link
