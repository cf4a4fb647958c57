/*
 * Wraps a private libdbus system bus connection for blocking use: open_system prepares libdbus
 * threading, connects and turns off exit-on-disconnect; call and send write messages; add_match
 * registers a signal rule; and next_message reads incoming traffic until a deadline. Failures are
 * turned into Error values through take_error, which also frees the libdbus error, or into fixed
 * errors for a missing message or lack of memory. Timeouts pass through to_timeout_ms, which
 * clamps them to libdbus's int range. The object owns one reference to the raw connection and
 * closes it on destruction or when assigned over.
 */
#include "libtyvo/dbus/connection.h"

#include <dbus/dbus.h>

#include <utility>

namespace tyvo::dbus {
namespace {

// Moves a filled DBusError into our Error and frees it.
Error take_error(DBusError* raw) {
  // Null name or message fields become empty strings; the DBusError is freed before returning, so
  // it must not be used again.
  Error error{raw->name != nullptr ? raw->name : "", raw->message != nullptr ? raw->message : ""};
  dbus_error_free(raw);
  return error;
}

Error out_of_memory() { return Error{DBUS_ERROR_NO_MEMORY, "Not enough memory"}; }

Error invalid_message() {
  return Error{DBUS_ERROR_INVALID_ARGS, "Invalid destination, object path, interface or member"};
}

int to_timeout_ms(milliseconds timeout) {
  // Clamps to 0..INT32_MAX: -5 ms becomes 0 and 3,000,000,000 ms becomes INT32_MAX, so no negative
  // value or overflow reaches libdbus.
  return timeout.count() < 0 ? 0 : timeout.count() > INT32_MAX ? INT32_MAX : static_cast<int>(timeout.count());
}

}  // namespace

Result<Connection> Connection::open_system() {
  // Done before connecting so libdbus has its locking set up before any connection exists.
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  // A private connection is not shared with other users of the default bus connection, which lets
  // close() below shut it down.
  DBusConnection* raw = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (raw == nullptr) return take_error(&error);
  // libdbus would otherwise _exit(1) the process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(raw, FALSE);
  return Connection(raw);
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Without the self-move guard this would close the very connection about to be kept.
    close();
    raw_ = std::exchange(other.raw_, nullptr);
  }
  return *this;
}

void Connection::close() {
  if (raw_ == nullptr) return;
  // A private connection is closed before its last reference is dropped, as libdbus requires.
  dbus_connection_close(raw_);
  dbus_connection_unref(raw_);
  raw_ = nullptr;
}

// raw_ is null after a move or close, which counts as disconnected.
bool Connection::is_connected() const { return raw_ != nullptr && dbus_connection_get_is_connected(raw_); }

std::string Connection::unique_name() const {
  const char* name = raw_ != nullptr ? dbus_bus_get_unique_name(raw_) : nullptr;
  return name != nullptr ? name : "";
}

Result<Message> Connection::call(Message call, milliseconds timeout) {
  if (call.raw() == nullptr) return invalid_message();
  DBusError error;
  dbus_error_init(&error);
  // Blocks the calling thread; an error reply, no reply in time and a lost connection all fill
  // error and return null.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(raw_, call.raw(), to_timeout_ms(timeout), &error);
  if (reply == nullptr) return take_error(&error);
  return Message(reply);
}

Result<std::vector<Value>> Connection::call(const std::string& destination, const std::string& path,
                                            const std::string& interface, const std::string& member,
                                            const std::vector<Value>& args, milliseconds timeout) {
  Message message = Message::method_call(destination, path, interface, member);
  if (!message.append(args)) return Error{DBUS_ERROR_INVALID_ARGS, "Arguments could not be written"};
  Result<Message> reply = call(std::move(message), timeout);
  if (!reply) return reply.error();
  return reply->args();
}

Status Connection::send(Message message) {
  if (message.raw() == nullptr) return invalid_message();
  // dbus_connection_send only queues the message and fails only for lack of memory; flush writes
  // it out now, since no main loop runs here.
  if (!dbus_connection_send(raw_, message.raw(), nullptr)) return out_of_memory();
  dbus_connection_flush(raw_);
  return Done{};
}

Status Connection::add_match(const std::string& rule) {
  DBusError error;
  dbus_error_init(&error);
  dbus_bus_add_match(raw_, rule.c_str(), &error);  // blocks until the bus accepts the rule
  // dbus_bus_add_match reports nothing through its return value, so the error is checked instead.
  if (dbus_error_is_set(&error)) return take_error(&error);
  return Done{};
}

std::optional<Message> Connection::next_message(milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so waking on partial traffic never extends the total wait.
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    if (DBusMessage* raw = dbus_connection_pop_message(raw_)) return Message(raw);
    // Rounding up means 0.4 ms left waits 1 ms instead of 0, so a short remainder is never lost to
    // truncation.
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Wakes on any traffic, which may be less than a whole message: then go round again.
    if (!dbus_connection_read_write(raw_, to_timeout_ms(left))) {
      // read_write failing means the connection is gone; a message already read before the loss is
      // still handed out first.
      if (DBusMessage* raw = dbus_connection_pop_message(raw_)) return Message(raw);
      return std::nullopt;
    }
  }
}

}  // namespace tyvo::dbus
