/*
 * Runs one endpoint's connection thread on its own bus connection. Start-up checks the adapter and
 * asks the management socket whether Add Device is supported. That answer fixes the mode for the
 * whole loop: periodic Add Device, or direct Connect calls made while holding a slot from the
 * adapter's limiter. Each cycle then passes bus property events to handlers, which build or drop
 * the shared comm engine under its mutex, and drains queued stats into the shared totals. A normal
 * end of the loop disconnects the device if it reads as connected.
 */
#include "libtyvo/src/connection_thread.h"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "libtyvo/btmgmt/btmgmt.h"
#include "libtyvo/src/bluez_link.h"
#include "libtyvo/src/link_timing.h"
#include "libtyvo/src/log.h"

namespace tyvo::connection_thread {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kTarget = "tyvo::endpoint";
constexpr const char* kGattService = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
constexpr uint16_t kAddDeviceOpcode = 0x0033;
// An event pass ends at the latest after this many idle periods, however busy the bus is.
constexpr int kEventPassLimit = 5;

// Sleeps for `duration`, waking early when the stop flag clears.
void pause(const std::atomic<bool>& running, milliseconds duration) {
  const auto end = steady_clock::now() + duration;
  while (running.load() && steady_clock::now() < end) {
    // Sleeps in slices of at most 20 ms, so a cleared flag is noticed within 20 ms; the min stops
    // the last slice overshooting, as 50 ms sleeps 20, 20, 10.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(20), end - steady_clock::now()));
  }
}

const char* text_of(bool value) { return value ? "true" : "false"; }

class ConnectionThread {
 public:
  // reader_ uses bus_ and timing_.bus_call, so timing_ and bus_ must stay declared above reader_
  // to be initialised first.
  ConnectionThread(ConnectionContext context, dbus::Connection bus)
      : ctx_(std::move(context)),
        bus_(std::move(bus)),
        reader_(bus_, timing_.bus_call),
        adapter_path_(bluez_link::adapter_path(ctx_.adapter_id)) {}

  // Start-up steps after the bus connection; false when one fails.
  bool start_up();
  void cycle_loop();
  void finish();

 private:
  enum class LinkOutcome { Continue, SkipPass, Stop };

  LinkOutcome auto_connect_step();
  void direct_step();
  void handle(const dbus::PropertyEvent& event);
  void on_connected(const dbus::PropertyEvent& event, bool value);
  void on_services_resolved(const dbus::PropertyEvent& event);
  void drain_stats();
  // Called with the stats lock held.
  void apply_queued_stats();

  std::optional<bool> read_connected();
  dbus::Status device_call(const std::string& member, milliseconds timeout);
  void remove_device();
  std::vector<dbus::ManagedObject> objects_with(const std::string& interface, const std::string& link,
                                                const std::string& target, bool& ok);
  std::optional<std::string> uuid_of(const std::string& path, const std::string& interface);

  ConnectionContext ctx_;
  link_timing::LinkTiming timing_ = link_timing::current();
  dbus::Connection bus_;
  dbus::BluezSignalReader reader_;
  std::string adapter_path_;
  // Set once in start_up and chooses between auto_connect_step and direct_step for every cycle.
  bool add_device_supported_ = false;
  // Monotonic time of the last Add Device attempt, successful or not.
  steady_clock::time_point add_device_time_;
};

bool ConnectionThread::start_up() {
  if (!bluez_link::adapter_exists(bus_, adapter_path_, timing_.bus_call)) {
    log::error(kTarget, ctx_.ep_object_path, " adapter ", adapter_path_, " not found");
    return false;
  }
  auto mgmt = btmgmt::BTMgmt::create();
  if (!mgmt) {
    log::error(kTarget, ctx_.ep_object_path, " management socket: ", btmgmt::to_string(mgmt.error()));
    return false;
  }
  auto supported = mgmt->get_supported_cmds();
  if (!supported) {
    log::error(kTarget, ctx_.ep_object_path, " read commands: ", btmgmt::to_string(supported.error()));
    return false;
  }
  add_device_supported_ = supported->is_cmd_supported(kAddDeviceOpcode);
  // Drops any BlueZ object for the endpoint before the first cycle; the reply is ignored.
  remove_device();
  // Stamping now means the first Add Device waits one full add_device_interval.
  add_device_time_ = steady_clock::now();
  return true;
}

void ConnectionThread::cycle_loop() {
  while (ctx_.running->load()) {
    if (!bus_.is_connected()) {
      // Returning here skips finish, so no Disconnect is sent on a dead bus.
      bluez_link::terminate_process(kTarget, "Endpoint Lost conenction to Dbus!! Killing the process!!");
      return;
    }
    if (add_device_supported_) {
      LinkOutcome outcome = auto_connect_step();
      if (outcome == LinkOutcome::Stop) return;
      // After a failed Add Device and its pause, the cycle restarts without an event pass or a
      // stats drain.
      if (outcome == LinkOutcome::SkipPass) continue;
    } else {
      direct_step();
    }
    // Waits event_idle per idle period and ends after at most five of them.
    bluez_link::event_pass(bus_, reader_, timing_.event_idle, timing_.event_idle * kEventPassLimit,
                           [this](const dbus::PropertyEvent& event) { handle(event); });
    drain_stats();
  }
  finish();
}

ConnectionThread::LinkOutcome ConnectionThread::auto_connect_step() {
  // A monotonic clock: setting the wall clock back must not hold Add Device off.
  if (steady_clock::now() - add_device_time_ < timing_.add_device_interval) return LinkOutcome::Continue;
  auto mgmt = btmgmt::BTMgmt::create();
  if (!mgmt) {
    log::error(kTarget, ctx_.ep_object_path, " management socket: ", btmgmt::to_string(mgmt.error()));
    // Stop leaves cycle_loop without finish.
    return LinkOutcome::Stop;
  }
  // Stamped before the call, so a failure also waits the full interval besides its pause.
  add_device_time_ = steady_clock::now();
  auto added = mgmt->add_device(ctx_.adapter_id, *ctx_.address);
  if (added) return LinkOutcome::Continue;
  log::error(kTarget, "failed adding device: ", btmgmt::to_string(added.error()));
  pause(*ctx_.running, timing_.add_device_failure_pause);
  return LinkOutcome::SkipPass;
}

void ConnectionThread::direct_step() {
  std::optional<bool> connected = read_connected();
  if (connected == true) return;
  // The slot counts only until this step returns, when the handle is destroyed. An unknown state
  // (nullopt) also takes a slot, for ConnectDevice.
  std::optional<conn_mutex::ConnHandle> handle = ctx_.conn_mutex->get_connection_handle();
  if (!handle) return;
  if (connected == false) {
    // A failed Connect is answered with Disconnect.
    if (!device_call("Connect", timing_.connect_call)) device_call("Disconnect", timing_.disconnect_call);
    return;
  }
  // BlueZ has no object for the device (as after RemoveDevice): connect by address.
  std::vector<dbus::KeyValue> properties;
  properties.push_back({dbus::Value::string("Address"), dbus::Value::variant(dbus::Value::string(ctx_.addr))});
  properties.push_back({dbus::Value::string("AddressType"), dbus::Value::variant(dbus::Value::string("random"))});
  auto reply = bus_.call(dbus::kBluezService, adapter_path_, bluez_link::kAdapterInterface, "ConnectDevice",
                         {dbus::Value::dict("s", "v", std::move(properties))}, timing_.connect_call);
  // A NoReply error skips the pause; any other failure pauses for connect_failure_pause, waking
  // early on stop.
  if (!reply && reply.error().text() != DBUS_NO_REPLY_ERROR) pause(*ctx_.running, timing_.connect_failure_pause);
}

void ConnectionThread::handle(const dbus::PropertyEvent& event) {
  // Properties that are not booleans are ignored by both handlers.
  std::optional<bool> value = event.value.as_bool();
  if (!value) return;
  if (event.name == "Connected") on_connected(event, *value);
  if (event.name == "ServicesResolved") {
    log::info(kTarget, event.path, " service_resolved=", text_of(*value));
    on_services_resolved(event);
  }
}

void ConnectionThread::on_connected(const dbus::PropertyEvent& event, bool value) {
  log::info(kTarget, event.path, " connected=", text_of(value));
  // Only a disconnect tears down; connecting waits for ServicesResolved.
  if (value) return;
  {
    std::lock_guard<std::mutex> lock(ctx_.comm->mutex);
    // The engine is released first so its transport's last counts are queued before the drain
    // below applies them.
    ctx_.comm->engine.reset();
  }
  {
    // The released engine's transport has queued its last counts: they belong to the
    // connection that just ended, not to the next one.
    std::lock_guard<std::mutex> lock(ctx_.stats->mutex);
    apply_queued_stats();
    // Applied, then cleared, so the next connection starts from empty totals.
    ctx_.stats->stats.reset();
  }
  // Removing the device also removes its object, so direct_step next reads nullopt and connects by
  // address.
  remove_device();
}

void ConnectionThread::on_services_resolved(const dbus::PropertyEvent& event) {
  bool ok = false;
  // The services whose Device property is this endpoint's object path; ok is false only when the
  // object list could not be read.
  std::vector<dbus::ManagedObject> services = objects_with(kGattService, "Device", ctx_.ep_object_path, ok);
  if (!ok) return;
  const dbus::ManagedObject* service = nullptr;
  for (const auto& candidate : services) {
    // One property read per candidate; an unreadable UUID is nullopt and never matches.
    if (uuid_of(candidate.path, kGattService) == DATA_SERVICE_UUID) {
      service = &candidate;
      break;
    }
  }
  if (service == nullptr) {
    log::warn(kTarget, event.path, " Tyvo GATT service not found");
    device_call("Disconnect", timing_.disconnect_call);
    return;
  }
  log::debug(kTarget, event.path, " found Tyvo GATT service");
  std::vector<dbus::ManagedObject> chars = objects_with(kGattCharacteristic, "Service", service->path, ok);
  if (!ok) return;
  auto find = [&](const char* uuid) -> std::optional<std::string> {
    for (const auto& candidate : chars) {
      if (uuid_of(candidate.path, kGattCharacteristic) == uuid) return candidate.path;
    }
    return std::nullopt;
  };
  std::optional<std::string> recv_char = find(RECV_CHAR_UUID);
  std::optional<std::string> send_char = find(SEND_CHAR_UUID);
  // Without both characteristics no engine is made and the device stays connected.
  if (!recv_char || !send_char) return;
  log::debug(kTarget, event.path, " found Tyvo GATT service characteristics");
  std::lock_guard<std::mutex> lock(ctx_.comm->mutex);
  // Built under the comm mutex, so no other thread sees the engine half set.
  auto engine = std::make_unique<comm::Comm>(*send_char, *recv_char, ctx_.stats_tx);
  // A second lookup while a connection's engine lives keeps that one; the new one goes.
  if (!ctx_.comm->engine) ctx_.comm->engine = std::move(engine);
}

void ConnectionThread::drain_stats() {
  std::lock_guard<std::mutex> lock(ctx_.stats->mutex);
  apply_queued_stats();
}

void ConnectionThread::apply_queued_stats() {
  while (true) {
    auto received = ctx_.stats_rx.try_recv();
    // Stops at the first result that is not a value, so only what is already queued is applied.
    if (received.outcome != reply::WaitOutcome::Value) return;
    endpoint::apply(ctx_.stats->stats, *received.value);
  }
}

void ConnectionThread::finish() {
  // An unreadable Connected property sends nothing.
  if (read_connected() == true) device_call("Disconnect", timing_.disconnect_call);
}

std::optional<bool> ConnectionThread::read_connected() {
  auto value = dbus::get_property(bus_, bluez_link::bluez_object(ctx_.ep_object_path), bluez_link::kDeviceInterface,
                                  "Connected", timing_.bus_call);
  if (!value) return std::nullopt;
  // A non-boolean value also yields nullopt.
  return value->as_bool();
}

dbus::Status ConnectionThread::device_call(const std::string& member, milliseconds timeout) {
  auto reply = bus_.call(dbus::kBluezService, ctx_.ep_object_path, bluez_link::kDeviceInterface, member, {}, timeout);
  if (!reply) return reply.error();
  return dbus::Done{};
}

void ConnectionThread::remove_device() {
  // The reply and any error are ignored.
  bus_.call(dbus::kBluezService, adapter_path_, bluez_link::kAdapterInterface, "RemoveDevice",
            {dbus::Value::object_path(ctx_.ep_object_path)}, timing_.bus_call);
}

std::vector<dbus::ManagedObject> ConnectionThread::objects_with(const std::string& interface, const std::string& link,
                                                                const std::string& target, bool& ok) {
  std::vector<dbus::ManagedObject> found;
  auto objects = dbus::get_managed_objects(bus_, bluez_link::bluez_object("/"), timing_.bus_call);
  // Tells a failed GetManagedObjects apart from a search that found nothing.
  ok = static_cast<bool>(objects);
  if (!ok) return found;
  for (auto& object : *objects) {
    auto properties = object.interfaces.find(interface);
    if (properties == object.interfaces.end()) continue;
    auto linked = properties->second.find(link);
    if (linked == properties->second.end()) continue;
    // A link property that is not a string is skipped.
    const std::string* path = linked->second.as_string();
    // Objects are moved out of the local reply, which is discarded afterwards.
    if (path != nullptr && *path == target) found.push_back(std::move(object));
  }
  return found;
}

std::optional<std::string> ConnectionThread::uuid_of(const std::string& path, const std::string& interface) {
  auto value = dbus::get_property(bus_, bluez_link::bluez_object(path), interface, "UUID", timing_.bus_call);
  if (!value || value->as_string() == nullptr) return std::nullopt;
  return *value->as_string();
}

}  // namespace

void run(ConnectionContext context) {
  // Each endpoint thread opens its own bus connection; failure ends the thread before any
  // start-up.
  auto bus = dbus::open_bluez_connection(context.ep_object_path);
  if (!bus) {
    log::error(kTarget, context.ep_object_path, " bus connection: ", bus.error().text());
    return;
  }
  ConnectionThread thread(std::move(context), std::move(*bus));
  // A failed start-up ends the thread without finish.
  if (!thread.start_up()) return;
  thread.cycle_loop();
}

}  // namespace tyvo::connection_thread
