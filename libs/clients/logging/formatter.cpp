#include "libs/clients/logging/formatter.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "libs/base/rfc3339.h"

namespace tyvo::logging {

namespace {

constexpr std::string_view kExcluded = "logger";
constexpr std::array<std::string_view, 7> kOrdered = {"topic", "channel", "route", "event", "email", "status", "time"};

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += '[';
  out += name;
  out += '=';
  out += value;
  out += ']';
}

}  // namespace

std::string Formatter::Format(const Entry& entry) const {
  std::string out;
  out.reserve(64 + entry.message.size() + 24 * entry.fields.size());
  out += '[';
  out += LevelName(entry.level);
  out += ']';
  if (const std::string* rid = entry.Field("RID")) {
    out += " [RID=";
    out += *rid;
    out += ']';
  }
  if (const std::string* state = entry.Field("state")) {
    out += '[';
    out += *state;
    out += ']';
  }
  if (include_timestamp_) {
    out += '[';
    out += FormatRfc3339Local(std::chrono::time_point_cast<std::chrono::nanoseconds>(entry.time));
    out += ']';
  }
  for (std::string_view name : kOrdered) {
    if (const std::string* value = entry.Field(name)) AppendField(out, name, *value);
  }
  auto append_others = [&] {
    for (const auto& [name, value] : entry.fields) {
      if (name == kExcluded || std::ranges::find(kOrdered, name) != kOrdered.end()) continue;
      AppendField(out, name, value);
    }
  };
  if (!fields_after_message_) append_others();
  if (!entry.message.empty()) {
    out += ' ';
    out += entry.message;
  }
  if (fields_after_message_) append_others();
  out += '\n';
  return out;
}

}  // namespace tyvo::logging
