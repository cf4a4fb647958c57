// RFC 3339 time texts: "2024-03-01T12:30:00Z", "2024-03-01T14:30:00.5+02:00".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Civil date and time of a moment at a zone offset.
struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
  std::int32_t nanosecond;
};
CivilTime ToCivil(std::int64_t unix_seconds, std::int32_t nanosecond, std::int32_t offset_seconds);

// The offset of the local zone from UTC at the given moment, in seconds east of UTC.
std::int32_t LocalOffsetSeconds(std::int64_t unix_seconds);

enum class Fraction { kNone, kTrimmed };  // whole seconds, or up to nine digits without trailing zeros

// Formats a moment at a zone offset: "Z" for offset 0, else "+hh:mm"/"-hh:mm".
std::string FormatRfc3339(SysTime t, std::int32_t offset_seconds, Fraction fraction = Fraction::kNone);
std::string FormatRfc3339Utc(SysTime t, Fraction fraction = Fraction::kNone);
std::string FormatRfc3339Local(SysTime t, Fraction fraction = Fraction::kNone);

// A parsed text: the moment and the offset it was written with.
struct Rfc3339Time {
  SysTime time;
  std::int32_t offset_seconds = 0;
};

// Reads "YYYY-MM-DDThh:mm:ss[.f{1,9}](Z|±hh:mm)" ('t' and 'z' also accepted). Errors name the
// text: `parsing time "x": ...`.
Result<Rfc3339Time> ParseRfc3339(std::string_view text);

}  // namespace tyvo
