// The outcome of a bus operation: a value, or the D-Bus error that took its place.
#ifndef TYVO_DBUS_RESULT_H_
#define TYVO_DBUS_RESULT_H_

#include <string>
#include <utility>
#include <variant>

namespace tyvo::dbus {

// A D-Bus error: its name ("org.freedesktop.DBus.Error.NoReply") and its message.
struct Error {
  std::string name;
  std::string message;

  // The message in double quotes, as callers log and compare it.
  std::string text() const { return "\"" + message + "\""; }
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;

}  // namespace tyvo::dbus

#endif  // TYVO_DBUS_RESULT_H_
