// What the adapter and endpoint threads share in talking to BlueZ: object paths, the adapter
// lookup, property events of a bounded pass, and ending the process when the bus is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libtyvo/dbus/bluez_signals.h"
#include "libtyvo/dbus/connection.h"
#include "libtyvo/dbus/properties.h"

namespace tyvo::bluez_link {

using std::chrono::milliseconds;

inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";

// "/org/bluez/hci<id>"
std::string adapter_path(uint8_t adapter_id);
// "/org/bluez/hci<id>/dev_AA_BB_CC_DD_EE_FF"
std::string device_path(uint8_t adapter_id, const std::string& address);

dbus::ObjectRef bluez_object(const std::string& path);

// Whether BlueZ lists an org.bluez.Adapter1 object at path.
bool adapter_exists(dbus::Connection& connection, const std::string& path, milliseconds timeout);

// Every one of Powered, Discovering, Connected, ServicesResolved, Value and RSSI that a
// PropertiesChanged signal carries, in that order.
std::vector<dbus::PropertyEvent> property_events(const dbus::Message& message);

// Takes messages until `idle` passes without one, but never for longer than `limit`, and
// hands each property event that BlueZ sent to handle.
void event_pass(dbus::Connection& connection, dbus::BluezSignalReader& reader, milliseconds idle, milliseconds limit,
                const std::function<void(const dbus::PropertyEvent&)>& handle);

// Logs `line` at error level under target and sends SIGTERM to this process.
void terminate_process(const char* target, const char* line);

}  // namespace tyvo::bluez_link
