// Formatter: turns an entry into one line of the node's log format.
//
//   [LEVEL] [RID=<rid>][<state>][<RFC 3339 time>][topic=..]..[time=..][other=..] message\n
//
// The field "logger" is never printed. The fields "topic", "channel", "route", "event", "email",
// "status" and "time" come first in that order, then the others in the order they were added
// ("RID" and "state" among them again). The installation service's layout has no time stamp
// and writes those other fields after the message.
#pragma once

#include <string>

#include "libs/clients/logging/entry.h"

namespace tyvo::logging {

class Formatter {
 public:
  explicit Formatter(bool include_timestamp = false, bool fields_after_message = false)
      : include_timestamp_(include_timestamp), fields_after_message_(fields_after_message) {}

  // The bytes of one line, line feed included. Never fails.
  std::string Format(const Entry& entry) const;

  bool include_timestamp() const { return include_timestamp_; }

 private:
  bool include_timestamp_;
  bool fields_after_message_;
};

}  // namespace tyvo::logging
