// The outcome of a bus operation: a value, or the D-Bus error that took its place.
#pragma once

#include <string>

#include "libtyvo/common/value_or_error.h"

namespace tyvo::dbus {

// A D-Bus error: its name ("org.freedesktop.DBus.Error.NoReply") and its message.
struct Error {
  std::string name;
  std::string message;

  // The message in double quotes, as callers log and compare it.
  std::string text() const { return "\"" + message + "\""; }
};

template <class T>
using Result = ValueOrError<T, Error>;
using tyvo::Done;
using Status = Result<Done>;

}  // namespace tyvo::dbus
