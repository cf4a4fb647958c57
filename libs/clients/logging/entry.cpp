/*
 * Names the levels and keeps an entry's fields as an ordered list of name and value pairs,
 * searched one by one; setting a known name replaces the first match in place, so the field keeps
 * its position.
 */
#include "libs/clients/logging/entry.h"

namespace tyvo::logging {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "PANIC";
    case Level::kFatal: return "FATAL";
    case Level::kError: return "ERROR";
    case Level::kWarning: return "WARNING";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
  }
  // Reached for a value outside the enumerators, such as a Level cast from 42.
  return "UNKNOWN";
}

const std::string* Entry::Field(std::string_view name) const { return FindField(fields, name); }

// The first field of that name wins when names repeat.
const std::string* FindField(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

void SetField(Fields& fields, std::string name, std::string value) {
  for (auto& [key, old] : fields) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  fields.push_back(NamedField{std::move(name), std::move(value)});
}

}  // namespace tyvo::logging
