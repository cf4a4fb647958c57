// Formatter: turns an entry into one line of the node's log format.
//
//   [LEVEL] [RID=<rid>][<state>][<RFC 3339 time>][topic=..]..[time=..][other=..] message\n
//
// The field "logger" is never printed. The fields "topic", "channel", "route", "event", "email",
// "status" and "time" come first in that order, then the others in the order they were added
// ("RID" and "state" among them again).
#pragma once

#include <string>

#include "libs/clients/logging/entry.h"

namespace tyvo::logging {

class Formatter {
 public:
  explicit Formatter(bool include_timestamp = false) : include_timestamp_(include_timestamp) {}

  // The bytes of one line, line feed included. Never fails.
  std::string Format(const Entry& entry) const;

  bool include_timestamp() const { return include_timestamp_; }

 private:
  bool include_timestamp_;
};

}  // namespace tyvo::logging
