// A private connection to the system bus, used by one thread only. It does not end the
// process when the bus goes away: its owner notices through is_connected().
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "libtyvo/dbus/message.h"
#include "libtyvo/dbus/result.h"
#include "libtyvo/dbus/value.h"

struct DBusConnection;

namespace tyvo::dbus {

using std::chrono::milliseconds;

class Connection {
 public:
  static Result<Connection> open_system();

  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool is_connected() const;
  // This connection's unique bus name (":1.42").
  std::string unique_name() const;

  // Sends call and waits at most timeout for its reply; an error reply, a missing reply and
  // a lost connection all come back as Error.
  Result<Message> call(Message call, milliseconds timeout);
  // Builds the call from its parts and returns the reply's arguments.
  Result<std::vector<Value>> call(const std::string& destination, const std::string& path, const std::string& interface,
                                  const std::string& member, const std::vector<Value>& args, milliseconds timeout);
  // Sends without waiting for anything back.
  Status send(Message message);

  Status add_match(const std::string& rule);

  // The next incoming message, waiting at most timeout for one; none on time-out or when
  // the connection is lost.
  std::optional<Message> next_message(milliseconds timeout);

 private:
  explicit Connection(DBusConnection* raw) : raw_(raw) {}
  void close();

  DBusConnection* raw_;
};

}  // namespace tyvo::dbus
