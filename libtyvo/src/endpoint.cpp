/*
 * Creates an Endpoint only for an address that parses as an LE random address and whose upper-case
 * lock file it can take, and keeps that lock until destruction. run starts the connection thread
 * with a context that shares the running flag, the engine slot and the stats record with this
 * object. Every command goes through call. call holds the command mutex for the whole command,
 * starts it on the engine under the slot mutex, and then waits on a reply channel outside that
 * lock. A time-out empties the slot, so is_ready reports false until the connection thread
 * installs another engine. Destruction clears the flag, joins the thread, asks the kernel to
 * remove the device and finally drops the engine.
 */
#include "libtyvo/src/endpoint.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <type_traits>
#include <utility>

#include "libtyvo/btmgmt/address.h"
#include "libtyvo/btmgmt/btmgmt.h"
#include "libtyvo/src/bluez_link.h"
#include "libtyvo/src/comm.h"
#include "libtyvo/src/link_timing.h"
#include "libtyvo/src/log.h"
#include "libtyvo/src/transport.h"

namespace tyvo::endpoint {
namespace {

// The log target of every message this file writes.
constexpr const char* kTarget = "tyvo::endpoint";
// The destructor checks this opcode against the management socket's supported-command list before
// calling remove_device, so a kernel without the command gets no removal request.
constexpr uint16_t kRemoveDeviceOpcode = 0x0034;

// Upper-cases byte by byte; digits and ':' pass unchanged, so "c0:ff:ee:00:00:31" becomes
// "C0:FF:EE:00:00:31". The unsigned char parameter keeps toupper's argument in its defined range
// for bytes above 0x7F.
std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// run, the destructor and get_rssi dereference this for upper_ without a check, relying on create
// having accepted the same address in the case it was given.
std::optional<btmgmt::Address> le_random(const std::string& addr) {
  return btmgmt::Address::from_string(addr, btmgmt::AddressType::LeRandom);
}

// Wraps errors::make_error<Error>() as a Result<T>, so call and set_prod_lifecycle can return a
// typed failure in one expression.
template <class T, class Error>
Result<T> fail() {
  return errors::make_error<Error>();
}

}  // namespace

// The address is validated before any lock file is named after it. The lock is then taken on the
// upper-case text, so "c0:..." and "C0:..." compete for one file, and a second create for either
// spelling returns the lock's error text while the first Endpoint lives. Nothing connects yet: run
// must be called to start the connection thread.
ValueOrError<std::unique_ptr<Endpoint>, std::string> Endpoint::create(uint8_t adapter_id, std::string addr) {
  if (!le_random(addr)) return std::string("invalid address");
  std::string upper = upper_case(addr);
  auto lock = lock_file::Lock::acquire(link_timing::lock_directory(), upper);
  if (!lock) return std::move(lock.error());
  // Plain new rather than make_unique, because the constructor is private.
  return std::unique_ptr<Endpoint>(new Endpoint(adapter_id, std::move(addr), std::move(upper), std::move(*lock)));
}

// run copies the three shared pointers into the connection thread's context, so the thread and
// this object share one flag, one engine slot and one stats record.
Endpoint::Endpoint(uint8_t adapter_id, std::string addr, std::string upper, lock_file::Lock lock)
    : adapter_id_(adapter_id),
      addr_(std::move(addr)),
      upper_(std::move(upper)),
      lock_(std::move(lock)),
      running_(std::make_shared<std::atomic<bool>>(false)),
      comm_(std::make_shared<connection_thread::EngineSlot>()),
      stats_(std::make_shared<connection_thread::SharedStats>()) {}

// Static, so a path can be built for any address without an Endpoint; both spellings of an address
// give the same path, because the text is upper-cased first.
std::string Endpoint::object_path(uint8_t adapter_id, const std::string& addr) {
  return bluez_link::device_path(adapter_id, upper_case(addr));
}

std::string Endpoint::get_object_path() const { return object_path(adapter_id_, upper_); }

// Sets running_ before the thread exists, so the flag is already true when the thread starts. Both
// ends of the stats queue go into the context, together with the shared flag, slot and stats and
// the parsed address.
void Endpoint::run(std::shared_ptr<conn_mutex::ConnMutex> conn_mutex) {
  running_->store(true);
  auto [stats_tx, stats_rx] = queue::channel<Stat>(transport::kStatsQueueCapacity);
  connection_thread::ConnectionContext context{
      get_object_path(),
      adapter_id_,
      upper_,
      running_,
      std::make_shared<const btmgmt::Address>(*le_random(upper_)),
      std::move(conn_mutex),
      comm_,
      stats_,
      std::move(stats_tx),
      std::move(stats_rx),
  };
  // The context is moved into the new thread; from here the thread holds its own copies of the
  // shared pointers.
  handle_ = std::thread(connection_thread::run, std::move(context));
  log::info(kTarget, get_object_path(), " initialized");
}

// Order matters: clearing the flag lets the thread finish, join waits until it has returned, then
// the kernel removal runs, and last the engine is reset. A management socket that cannot be
// opened, or a command list that cannot be read, skips the removal without a message. The lock
// file is released afterwards, when lock_ is destroyed with the other members.
Endpoint::~Endpoint() {
  running_->store(false);
  if (handle_.joinable()) handle_.join();
  // The device leaves the kernel's auto-connect list; without a management socket it stays.
  if (auto mgmt = btmgmt::BTMgmt::create()) {
    auto supported = mgmt->get_supported_cmds();
    if (supported && supported->is_cmd_supported(kRemoveDeviceOpcode)) {
      mgmt->remove_device(adapter_id_, *le_random(upper_));
    }
  }
  log::debug(kTarget, get_object_path(), " destroyed");
  // The engine is dropped under the slot mutex, the lock that is_ready, get_trap_reason and call
  // also take, so none of them is using it while it goes.
  std::lock_guard<std::mutex> lock(comm_->mutex);
  comm_->engine.reset();
}

// False while the slot is empty: before the first engine is installed, and after a time-out reset
// until the next engine arrives.
bool Endpoint::is_ready() {
  std::lock_guard<std::mutex> lock(comm_->mutex);
  return comm_->engine && comm_->engine->is_ready();
}

std::optional<TrapReason> Endpoint::get_trap_reason() {
  std::lock_guard<std::mutex> lock(comm_->mutex);
  if (!comm_->engine) return std::nullopt;
  return comm_->engine->get_trap_reason();
}

// Opens a fresh management socket on each call. A failure to create it, or a failed
// connection-info request, gives none. It touches none of the shared state and takes no lock.
std::optional<int8_t> Endpoint::get_rssi() const {
  auto mgmt = btmgmt::BTMgmt::create();
  if (!mgmt) return std::nullopt;
  auto info = mgmt->get_connection_info(adapter_id_, *le_random(upper_));
  if (!info) return std::nullopt;
  return info->rssi;
}

// Returns a copy taken under the stats mutex, so all the counters come from the same moment of the
// connection thread's updates.
EndpointStats Endpoint::get_stats() {
  std::lock_guard<std::mutex> lock(stats_->mutex);
  return stats_->stats;
}

// Asks BlueZ over D-Bus to disconnect the device, with the call time-out taken from the current
// link timing; it returns true only if a reply arrived. It takes neither the command mutex nor the
// slot mutex, so it can run while a command waits.
bool Endpoint::disconnect() const {
  const std::string path = get_object_path();
  auto bus = dbus::open_bluez_connection(path);
  if (!bus) return false;
  auto reply = bus->call(dbus::kBluezService, path, bluez_link::kDeviceInterface, "Disconnect", {},
                         link_timing::current().disconnect_call);
  return static_cast<bool>(reply);
}

// Two locks are held for different spans. mutex_ is held for the whole call, so a second command
// queues behind the first and its time-out starts only once it reaches the engine. The slot mutex
// is held only while the command is started, so is_ready and the connection thread are not blocked
// during the wait. An empty slot gives NotReady before anything is sent, and start returning false
// gives NotSupported.
template <class T, class Start>
Result<T> Endpoint::call(uint64_t timeout_ms, Start start) {
  std::lock_guard<std::mutex> command(mutex_);
  auto [tx, rx] = cmd::reply_channel<T>();
  {
    std::lock_guard<std::mutex> slot(comm_->mutex);
    if (!comm_->engine) return fail<T, errors::NotReadyError>();
    if (!start(*comm_->engine, std::move(tx))) return fail<T, errors::NotSupportedError>();
  }
  // The whole 64-bit count; the reply channel treats a deadline past the clock as none.
  constexpr uint64_t kLongest = uint64_t{1} << 50;
  // Example: a timeout_ms of UINT64_MAX is cut to 2^50 ms (about 35,700 years), which fits a
  // signed 64-bit millisecond count without turning negative.
  auto received = rx.wait_for(std::chrono::milliseconds(static_cast<int64_t>(std::min(timeout_ms, kLongest))));
  switch (received.outcome) {
    case reply::WaitOutcome::Value: return std::move(*received.value);
    case reply::WaitOutcome::TimedOut: {
      // The engine goes, the link stays: the connection thread installs the next engine.
      std::lock_guard<std::mutex> slot(comm_->mutex);
      // Until the next engine arrives, is_ready is false and every command fails with NotReady
      // without being sent.
      comm_->engine.reset();
      return fail<T, errors::TimeoutError>();
    }
    // The sender went away without a value; this falls through to ConnectionLost below.
    case reply::WaitOutcome::Closed: break;
  }
  return fail<T, errors::ConnectionLostError>();
}

// Drops the reply's value, so for sleep and sleep_now even a reply of false becomes Done.
template <class T>
Result<Done> Endpoint::done(Result<T> result) {
  if (!result) return std::move(result.error());
  return Done{};
}

namespace {

// The start of a command whose engine entry point always takes it: `entry` called with the
// reply sender and the caller's arguments.
template <class T, class... Args>
auto start_with(void (comm::Comm::*entry)(cmd::ReplyTx<T>, Args...), std::type_identity_t<Args>... args) {
  // The arguments are moved into the lambda once and moved out when it runs, and call runs it only
  // once; mutable is what allows the move. std::type_identity_t deduces Args from the member
  // pointer alone, so a caller's arguments convert to the entry's parameter types instead of
  // conflicting with them.
  return [entry, ... args = std::move(args)](comm::Comm& engine, cmd::ReplyTx<T> tx) mutable {
    (engine.*entry)(std::move(tx), std::move(args)...);
    return true;
  };
}

}  // namespace

Result<EndpointInfo> Endpoint::info(uint64_t timeout_ms) {
  return call<EndpointInfo>(timeout_ms, start_with(&comm::Comm::info));
}

Result<EndpointStatus> Endpoint::status(uint64_t timeout_ms) {
  return call<EndpointStatus>(timeout_ms, start_with(&comm::Comm::status));
}

Result<Done> Endpoint::sleep(uint16_t sleep_time_sec, uint64_t timeout_ms) {
  return done(call<bool>(timeout_ms, start_with(&comm::Comm::sleep, sleep_time_sec)));
}

Result<EndpointCfgResult> Endpoint::cfg(uint8_t key, bool set_get, bytes::Bytes data, uint64_t timeout_ms) {
  // cfg passes its own lambda, so the engine's bool is returned as is; false becomes
  // NotSupportedError without any wait. The lambda captures by reference, and call runs it before
  // returning, while data is still alive.
  return call<EndpointCfgResult>(timeout_ms, [&](comm::Comm& engine, auto tx) {
    return engine.cfg(std::move(tx), key, set_get, std::move(data));
  });
}

Result<Sample> Endpoint::get_sample(uint8_t sensor, bool newest_oldest, bool compression, uint64_t timeout_ms) {
  return call<Sample>(timeout_ms, start_with(&comm::Comm::get_sample, sensor, newest_oldest, compression));
}

Result<bool> Endpoint::delete_sample(uint8_t sensor, uint64_t timestamp, uint64_t timeout_ms) {
  return call<bool>(timeout_ms, start_with(&comm::Comm::delete_sample, sensor, timestamp));
}

Result<bool> Endpoint::delete_all_samples(uint64_t timeout_ms) {
  return call<bool>(timeout_ms, start_with(&comm::Comm::delete_all_samples));
}

Result<bool> Endpoint::dfu(bytes::Bytes data, bytes::Bytes sha256, uint64_t timeout_ms) {
  return call<bool>(timeout_ms, start_with(&comm::Comm::dfu, std::move(data), std::move(sha256)));
}

Result<WorkMode> Endpoint::work_mode(bool set_get, uint16_t work_mode, uint64_t timeout_ms) {
  // As with cfg, the engine's own bool decides whether the command was started.
  return call<WorkMode>(
      timeout_ms, [&](comm::Comm& engine, auto tx) { return engine.work_mode(std::move(tx), set_get, work_mode); });
}

Result<bool> Endpoint::chip_erase(uint64_t timeout_ms) {
  return call<bool>(timeout_ms, start_with(&comm::Comm::chip_erase));
}

Result<bool> Endpoint::reboot(uint64_t timeout_ms) { return call<bool>(timeout_ms, start_with(&comm::Comm::reboot)); }

Result<bool> Endpoint::sample_now(uint64_t timeout_ms) {
  return call<bool>(timeout_ms, start_with(&comm::Comm::sample_now));
}

Result<Done> Endpoint::sleep_now(uint16_t sleep_time_sec, uint64_t timeout_ms) {
  return done(call<bool>(timeout_ms, start_with(&comm::Comm::sleep_now, sleep_time_sec)));
}

Result<Done> Endpoint::set_prod_lifecycle(uint8_t stage, uint64_t timeout_ms) {
  Result<bool> accepted = call<bool>(timeout_ms, start_with(&comm::Comm::set_prod_lifecycle, stage));
  // The endpoint refusing the stage is no success; the status codes have no better word for it.
  if (accepted && !*accepted) {
    return fail<Done, errors::NotSupportedError>();
  }
  // Example: a reply of true gives Done, a reply of false was turned into NotSupported above, and
  // a time-out or lost link keeps its own error through done.
  return done(std::move(accepted));
}

Result<ProdLifeCycle> Endpoint::get_prod_lifecycle(uint64_t timeout_ms) {
  return call<ProdLifeCycle>(timeout_ms, start_with(&comm::Comm::get_prod_lifecycle));
}

Result<EndpointLogEventResult> Endpoint::get_log_event(uint64_t timeout_ms) {
  return call<EndpointLogEventResult>(timeout_ms, start_with(&comm::Comm::get_log_event));
}

}  // namespace tyvo::endpoint
