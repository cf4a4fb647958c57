#include "libs/clients/logging/formatter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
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

class Formatter::StampCache {
 public:
  // Appends the time stamp of `time` in whole seconds of the local zone.
  void AppendTo(std::string& out, std::chrono::system_clock::time_point time) {
    const auto second = std::chrono::floor<std::chrono::seconds>(time);
    std::lock_guard lock(mu_);
    if (second.time_since_epoch().count() != second_) {
      text_ = FormatRfc3339Local(std::chrono::time_point_cast<std::chrono::nanoseconds>(second));
      second_ = second.time_since_epoch().count();
    }
    out += text_;
  }

 private:
  std::mutex mu_;
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();  // none formatted yet
  std::string text_;
};

Formatter::Formatter(bool include_timestamp, bool fields_after_message)
    : include_timestamp_(include_timestamp),
      fields_after_message_(fields_after_message),
      stamps_(include_timestamp ? std::make_shared<StampCache>() : nullptr) {}

std::string Formatter::Format(Level level, std::chrono::system_clock::time_point time, std::string_view message,
                              const Fields& fields) const {
  std::string out;
  out.reserve(64 + message.size() + 24 * fields.size());
  out += '[';
  out += LevelName(level);
  out += ']';
  if (const std::string* rid = FindField(fields, "RID")) {
    out += " [RID=";
    out += *rid;
    out += ']';
  }
  if (const std::string* state = FindField(fields, "state")) {
    out += '[';
    out += *state;
    out += ']';
  }
  if (include_timestamp_) {
    out += '[';
    stamps_->AppendTo(out, time);
    out += ']';
  }
  for (std::string_view name : kOrdered) {
    if (const std::string* value = FindField(fields, name)) AppendField(out, name, *value);
  }
  auto append_others = [&] {
    for (const auto& [name, value] : fields) {
      if (name == kExcluded || std::ranges::find(kOrdered, name) != kOrdered.end()) continue;
      AppendField(out, name, value);
    }
  };
  if (!fields_after_message_) append_others();
  if (!message.empty()) {
    out += ' ';
    out += message;
  }
  if (fields_after_message_) append_others();
  out += '\n';
  return out;
}

}  // namespace tyvo::logging
