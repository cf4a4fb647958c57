// Timestamp: a point in time whose JSON form is Unix seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "libs/base/error.h"

namespace tyvo::timestamp {

// Nanosecond resolution, shown in the local time zone. The default value is the zero time
// (0001-01-01 00:00:00 UTC).
class Timestamp {
 public:
  using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

  Timestamp() = default;
  explicit Timestamp(TimePoint t);

  static Timestamp Now();
  static Timestamp FromUnix(std::int64_t seconds, std::int32_t nanoseconds = 0);

  bool IsZero() const { return !local_ && seconds_ == kZeroSeconds && nanos_ == 0; }
  // The time value; the zero time and instants beyond ±292 years of 1970 are clamped to the
  // range of TimePoint.
  TimePoint Time() const;
  std::int64_t Unix() const { return seconds_; }
  std::int32_t Nanosecond() const { return nanos_; }

  // "2006-01-02 15:04:05.999999999 -0700 MST": fraction without trailing zeros, local zone
  // ("+0000 UTC" for the zero time).
  std::string String() const;

  // The Unix seconds as a bare decimal number: "5", "-1".
  std::string MarshalJSON() const;
  // Takes a decimal integer token (optional sign, digits); anything else fails with the number
  // parser's error and leaves the value unchanged.
  Error UnmarshalJSON(std::string_view data);

  friend bool operator==(const Timestamp&, const Timestamp&) = default;

 private:
  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  bool local_ = false;  // shown in the local zone; the zero time is UTC
};

// nlohmann::json conversions; from_json throws nlohmann::json::type_error for a non-integer.
void to_json(nlohmann::json& j, const Timestamp& t);
void from_json(const nlohmann::json& j, Timestamp& t);

}  // namespace tyvo::timestamp
