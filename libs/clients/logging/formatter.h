// Formatter: turns an entry into one line of a log.
//
// The node's bracket layout:
//
//   [LEVEL] [RID=<rid>][<state>][<RFC 3339 time>][topic=..]..[time=..][other=..] message\n
//
// The field "logger" is never printed. The fields "topic", "channel", "route", "event", "email",
// "status" and "time" come first in that order, then the others in the order they were added
// ("RID" and "state" among them again). The installation service's layout has no time stamp
// and writes those other fields after the message.
//
// The key=value layout of the tunnel gate:
//
//   time="2026-12-16T19:00:00+01:00" level=info msg="some message" context=CONFIG_MANAGER\n
//
// time, level (lower case) and msg, then every field in the order of the names. A value is
// quoted, with escapes, when it holds anything but letters, digits and "+-./@^_".
//
// Every layout writes the control characters of messages, field names and values escaped
// (Escaped in libs/base/quote.h), so that text from outside can never start a line of its own
// or reach a terminal as a command: an entry is always exactly one line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "libs/clients/logging/entry.h"

namespace tyvo::logging {

class Formatter {
 public:
  explicit Formatter(bool include_timestamp = false, bool fields_after_message = false);

  // The key=value layout; its lines always carry their time.
  static Formatter KeyValue();

  // The bytes of one line, line feed included. Never fails. Safe from any thread.
  std::string Format(const Entry& entry) const { return Format(entry.level, entry.time, entry.message, entry.fields); }
  std::string Format(Level level, std::chrono::system_clock::time_point time, std::string_view message,
                     const Fields& fields) const;

  bool include_timestamp() const { return include_timestamp_; }

 private:
  enum class Layout { kBrackets, kKeyValue };
  // The time stamp text of the last second formatted: lines come many to a second, and the
  // local-time conversion costs more than the rest of the line. Copies of a formatter share it.
  class StampCache;

  std::string FormatKeyValue(Level level, std::chrono::system_clock::time_point time, std::string_view message,
                             const Fields& fields) const;

  Layout layout_ = Layout::kBrackets;
  bool include_timestamp_;
  bool fields_after_message_;
  std::shared_ptr<StampCache> stamps_;
};

// A value as the key=value layout writes it after "name=".
std::string KeyValueText(std::string_view value);

}  // namespace tyvo::logging
