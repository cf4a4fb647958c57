// A log entry and its level, as the formatter and the hooks see it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tyvo::logging {

// In falling severity; an entry is written when its level is at or above the logger's.
enum class Level { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug };

// "PANIC", "FATAL", "ERROR", "WARNING", "INFO", "DEBUG"; "UNKNOWN" for anything else.
std::string_view LevelName(Level level);

// A named field with its value already in "%v" text form.
struct NamedField {
  std::string name;
  std::string value;

  friend bool operator==(const NamedField&, const NamedField&) = default;
};
// Fields in the order they were added.
using Fields = std::vector<NamedField>;

struct Entry {
  Level level = Level::kInfo;
  std::chrono::system_clock::time_point time;
  std::string message;
  Fields fields;

  // The value of a field, or nullptr.
  const std::string* Field(std::string_view name) const;
};

// The value of the named field, or nullptr.
const std::string* FindField(const Fields& fields, std::string_view name);

// Sets a field, replacing an earlier value of the same name.
void SetField(Fields& fields, std::string name, std::string value);

}  // namespace tyvo::logging
