/*
 * Creates and runs one BlueZ adapter. `create` first opens a probe bus connection to check that
 * BlueZ lists the adapter. The constructor then starts a thread with its own connection. Until the
 * shared stop flag is cleared, the thread keeps the adapter powered and logs Powered and
 * Discovering changes in bounded passes of signal reading. When that connection drops, the thread
 * sends SIGTERM to the process. The destructor clears the flag and joins. The connection limiter
 * is held by shared pointer, so endpoints handed it through `run` can outlive the adapter.
 */
#include "libtyvo/src/adapter.h"

#include "libtyvo/dbus/bluez_signals.h"
#include "libtyvo/src/bluez_link.h"
#include "libtyvo/src/link_timing.h"
#include "libtyvo/src/log.h"

namespace tyvo::adapter {
namespace {

constexpr const char* kTarget = "tyvo::adapter";
// With this limit, one event pass lasts at most five idle periods before the loop checks its flag
// and link again.
constexpr int kEventPassLimit = 5;

void keep_powered(dbus::Connection& bus, const std::string& path, const link_timing::LinkTiming& timing) {
  const dbus::ObjectRef adapter = bluez_link::bluez_object(path);
  auto powered = dbus::get_property(bus, adapter, bluez_link::kAdapterInterface, "Powered", timing.bus_call);
  // Only a read that succeeded and gave the boolean false leads to a write. A failed read or a
  // non-boolean value leaves the adapter alone.
  if (!powered || powered->as_bool() != false) return;
  dbus::set_property(bus, adapter, bluez_link::kAdapterInterface, "Powered", dbus::Value::boolean(true),
                     timing.power_on_call);
}

void log_event(const dbus::PropertyEvent& event) {
  std::optional<bool> value = event.value.as_bool();
  // The other forwarded properties, and any non-boolean value, are not logged.
  if (!value) return;
  const char* text = *value ? "true" : "false";
  if (event.name == "Powered") log::info(kTarget, event.path, " powered=", text);
  if (event.name == "Discovering") log::info(kTarget, event.path, " discovering=", text);
}

void event_thread(std::shared_ptr<std::atomic<bool>> running, uint8_t adapter_id) {
  const link_timing::LinkTiming timing = link_timing::current();
  const std::string path = Adapter::get_object_path(adapter_id);
  auto bus = dbus::open_bluez_connection(path);
  // On a setup failure the thread just ends; the Adapter object stays and its destructor still
  // joins.
  if (!bus) {
    log::error(kTarget, path, " bus connection: ", bus.error().text());
    return;
  }
  if (!bluez_link::adapter_exists(*bus, path, timing.bus_call)) {
    log::error(kTarget, path, " not found");
    return;
  }
  dbus::BluezSignalReader reader(*bus, timing.bus_call);
  while (running->load()) {
    if (!bus->is_connected()) {
      bluez_link::terminate_process(kTarget, "Adapter Lost conenction to Dbus!! Killing the process!!");
      return;
    }
    keep_powered(*bus, path, timing);
    bluez_link::event_pass(*bus, reader, timing.event_idle, timing.event_idle * kEventPassLimit, log_event);
  }
}

}  // namespace

ValueOrError<std::unique_ptr<Adapter>, std::string> Adapter::create(uint8_t adapter_id, uint8_t max_connections) {
  const std::string path = get_object_path(adapter_id);
  {
    auto bus = dbus::open_bluez_connection(path);
    // The probe connection goes out of scope at the end of this block, before the adapter's thread
    // opens its own.
    if (!bus) return path + ": " + bus.error().text();
    if (!bluez_link::adapter_exists(*bus, path, link_timing::current().bus_call)) return path + ": no such adapter";
  }
  // `new` rather than `make_unique`, because the constructor is private.
  return std::unique_ptr<Adapter>(new Adapter(adapter_id, max_connections));
}

Adapter::Adapter(uint8_t adapter_id, uint8_t max_connections)
    : adapter_id_(adapter_id),
      running_(std::make_shared<std::atomic<bool>>(true)),
      conn_mtx_(std::make_shared<conn_mutex::ConnMutex>(adapter_id, max_connections)) {
  // The thread gets its own copy of the flag's shared pointer, so it never reads a freed flag.
  handle_ = std::thread(event_thread, running_, adapter_id_);
  log::info(kTarget, get_object_path(adapter_id_), " initialized");
}

Adapter::~Adapter() {
  // The thread sees the flag only between event passes, so the join can wait up to a pass plus the
  // power check.
  running_->store(false);
  if (handle_.joinable()) handle_.join();
  log::debug(kTarget, get_object_path(adapter_id_), " destroyed");
}

std::string Adapter::get_object_path(uint8_t adapter_id) { return bluez_link::adapter_path(adapter_id); }

ValueOrError<std::unique_ptr<endpoint::Endpoint>, std::string> Adapter::new_endpoint(const std::string& addr) {
  auto created = endpoint::Endpoint::create(adapter_id_, addr);
  if (created) (*created)->run(conn_mtx_);
  return created;
}

}  // namespace tyvo::adapter
