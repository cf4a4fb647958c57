// Formatter: turns an entry into one line of the node's log format.
//
//   [LEVEL] [RID=<rid>][<state>][<RFC 3339 time>][topic=..]..[time=..][other=..] message\n
//
// The field "logger" is never printed. The fields "topic", "channel", "route", "event", "email",
// "status" and "time" come first in that order, then the others in the order they were added
// ("RID" and "state" among them again). The installation service's layout has no time stamp
// and writes those other fields after the message.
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

  // The bytes of one line, line feed included. Never fails. Safe from any thread.
  std::string Format(const Entry& entry) const { return Format(entry.level, entry.time, entry.message, entry.fields); }
  std::string Format(Level level, std::chrono::system_clock::time_point time, std::string_view message,
                     const Fields& fields) const;

  bool include_timestamp() const { return include_timestamp_; }

 private:
  // The time stamp text of the last second formatted: lines come many to a second, and the
  // local-time conversion costs more than the rest of the line. Copies of a formatter share it.
  class StampCache;

  bool include_timestamp_;
  bool fields_after_message_;
  std::shared_ptr<StampCache> stamps_;
};

}  // namespace tyvo::logging
