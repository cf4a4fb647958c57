/*
 * Renders an entry as one line in one of two layouts. The bracket layout writes the level, RID and
 * state, the time, the ordered field names, then the remaining fields before or after the message;
 * the key=value layout writes time, level and msg, then every field sorted by name. Both take
 * their time stamp from a cache that copies of a formatter share, so each second is converted to
 * local time once.
 */
#include "libs/clients/logging/formatter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "libs/base/quote.h"
#include "libs/base/rfc3339.h"

namespace tyvo::logging {

namespace {

constexpr std::string_view kExcluded = "logger";
// Written first in this order; the other fields keep the order they were added in.
constexpr std::array<std::string_view, 7> kOrdered = {"topic", "channel", "route", "event", "email", "status", "time"};

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += '[';
  AppendEscaped(out, name);
  out += '=';
  AppendEscaped(out, value);
  out += ']';
}

// The level's name in the key=value layout.
std::string_view LowerLevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
  }
  return "unknown";
}

bool IsPlainWord(std::string_view value) {
  for (unsigned char c : value) {
    // The NUL test keeps strchr from matching the string's own terminator, which would count a NUL
    // byte as plain.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != '\0' && std::strchr("+-./@^_", c) != nullptr);
    if (!plain) return false;
  }
  // An empty value counts as plain, so it is written bare, as "msg=".
  return true;
}

void AppendKeyValue(std::string& out, std::string_view name, std::string_view value) {
  AppendEscaped(out, name);
  out += '=';
  if (IsPlainWord(value)) {
    out += value;
  } else {
    out += Quote(value);
  }
}

}  // namespace

class Formatter::StampCache {
 public:
  // Appends the time stamp of `time` in whole seconds of the local zone.
  void AppendTo(std::string& out, std::chrono::system_clock::time_point time) {
    // Floored, so 999 ms past a second stays in it and 1 ms before falls into the second before.
    const auto second = std::chrono::floor<std::chrono::seconds>(time);
    // Copies of a formatter share this cache, so calls from different threads meet here.
    std::lock_guard lock(mu_);
    // Any change of second refreshes the text, backwards as well as forwards.
    if (second.time_since_epoch().count() != second_) {
      text_ = FormatRfc3339Local(std::chrono::time_point_cast<std::chrono::nanoseconds>(second));
      second_ = second.time_since_epoch().count();
    }
    out += text_;
  }

 private:
  std::mutex mu_;
  // Starts at the lowest value so the first call formats a stamp.
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();  // none formatted yet
  std::string text_;
};

std::string KeyValueText(std::string_view value) { return IsPlainWord(value) ? std::string(value) : Quote(value); }

Formatter::Formatter(bool include_timestamp, bool fields_after_message)
    : include_timestamp_(include_timestamp),
      fields_after_message_(fields_after_message),
      stamps_(include_timestamp ? std::make_shared<StampCache>() : nullptr) {}

Formatter Formatter::KeyValue() {
  // Built with time stamps so that stamps_ exists, which FormatKeyValue reads without a check.
  Formatter formatter(true);
  formatter.layout_ = Layout::kKeyValue;
  return formatter;
}

std::string Formatter::Format(Level level, std::chrono::system_clock::time_point time, std::string_view message,
                              const Fields& fields) const {
  if (layout_ == Layout::kKeyValue) return FormatKeyValue(level, time, message, fields);
  std::string out;
  out.reserve(64 + message.size() + 24 * fields.size());
  out += '[';
  out += LevelName(level);
  out += ']';
  // RID and state print here and again among the other fields, as neither is skipped there.
  if (const std::string* rid = FindField(fields, "RID")) {
    out += " [RID=";
    AppendEscaped(out, *rid);
    out += ']';
  }
  if (const std::string* state = FindField(fields, "state")) {
    out += '[';
    AppendEscaped(out, *state);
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
      // "logger" is dropped, and the ordered names are skipped since they are already written.
      if (name == kExcluded || std::ranges::find(kOrdered, name) != kOrdered.end()) continue;
      AppendField(out, name, value);
    }
  };
  if (!fields_after_message_) append_others();
  // An empty message adds no space, so "[ERROR][a=1]" runs straight to the line feed.
  if (!message.empty()) {
    out += ' ';
    AppendEscaped(out, message);
  }
  if (fields_after_message_) append_others();
  out += '\n';
  return out;
}

std::string Formatter::FormatKeyValue(Level level, std::chrono::system_clock::time_point time, std::string_view message,
                                      const Fields& fields) const {
  std::string out;
  out.reserve(64 + message.size() + 24 * fields.size());
  out += "time=\"";
  stamps_->AppendTo(out, time);
  out += "\" level=";
  out += LowerLevelName(level);
  out += ' ';
  AppendKeyValue(out, "msg", message);
  std::vector<const NamedField*> sorted;
  sorted.reserve(fields.size());
  for (const NamedField& field : fields) sorted.push_back(&field);
  // Byte order puts upper-case names before lower-case ones: "RID" before "a". Sorting pointers
  // leaves the fields uncopied.
  std::ranges::sort(sorted, [](const NamedField* a, const NamedField* b) { return a->name < b->name; });
  for (const NamedField* field : sorted) {
    out += ' ';
    AppendKeyValue(out, field->name, field->value);
  }
  out += '\n';
  return out;
}

}  // namespace tyvo::logging
