/*
 * Holds the scalar readers that the json_fields.h templates end in. Each one checks the JSON type
 * first and, on a mismatch, returns an error naming the path and what was found. Only after the
 * check does it write `out`, so a failed read leaves the target as it was. The integer readers
 * share IntegerWithin, which takes both of nlohmann's integer forms and refuses every
 * floating-point number, even a whole one such as 3.0.
 */
#include "libs/json_fields/json_fields.h"

#include <limits>
#include <utility>

namespace tyvo::json {

namespace {

// Whether `json` is a whole number in [min, max] (floating-point numbers never are).
bool IntegerWithin(const nlohmann::json& json, std::int64_t min, std::int64_t max) {
  // The comparison is done in uint64, so an unsigned value above INT64_MAX is refused without a
  // narrowing cast; a negative max admits no unsigned value at all.
  if (json.is_number_unsigned()) return max >= 0 && json.get<std::uint64_t>() <= static_cast<std::uint64_t>(max);
  if (!json.is_number_integer()) return false;
  std::int64_t value = json.get<std::int64_t>();
  return value >= min && value <= max;
}

// What was found instead: a number as written, anything else by its type.
std::string Found(const nlohmann::json& json) { return json.is_number() ? json.dump() : json.type_name(); }

}  // namespace

Error Read(const nlohmann::json& json, const std::string& path, std::string& out) {
  // Only a JSON string is accepted; a number or boolean is not turned into text.
  if (!json.is_string()) return Error(Format("%s: expected a text, found %s", path, json.type_name()));
  out = json.get<std::string>();
  return {};
}

Error Read(const nlohmann::json& json, const std::string& path, bool& out) {
  if (!json.is_boolean()) return Error(Format("%s: expected a boolean, found %s", path, json.type_name()));
  out = json.get<bool>();
  return {};
}

Error Read(const nlohmann::json& json, const std::string& path, std::int32_t& out) {
  using Limits = std::numeric_limits<std::int32_t>;
  if (!IntegerWithin(json, Limits::min(), Limits::max())) {
    return Error(Format("%s: expected a 32-bit integer, found %s", path, Found(json)));
  }
  // The range check has already bounded the value, so the cast keeps it exactly: 2147483647 is
  // read, while 2147483648 was refused as "found 2147483648".
  out = static_cast<std::int32_t>(json.get<std::int64_t>());
  return {};
}

Error Read(const nlohmann::json& json, const std::string& path, std::int64_t& out) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (!IntegerWithin(json, Limits::min(), Limits::max())) {
    return Error(Format("%s: expected a 64-bit integer, found %s", path, Found(json)));
  }
  out = json.get<std::int64_t>();
  return {};
}

Error Read(const nlohmann::json& json, const std::string& path, double& out) {
  // An integer is converted to double here, so a large one such as 2^60 + 1 comes out rounded.
  if (!json.is_number()) return Error(Format("%s: expected a number, found %s", path, json.type_name()));
  out = json.get<double>();
  return {};
}

Error RequireObject(const nlohmann::json& json, const std::string& path) {
  if (json.is_object()) return {};
  return Error(Format("%s: expected an object, found %s", path, json.type_name()));
}

}  // namespace tyvo::json
