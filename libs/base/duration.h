// Duration texts as Go writes and reads them: "1h30m0s", "300ms", "1.5s", "0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo {

using Duration = std::chrono::nanoseconds;

// The duration text: "0s", "1.5µs", "300ms", "1m30s", "-2h0m0s".
std::string FormatDuration(Duration d);

// Reads a signed sequence of decimal numbers, each with an optional fraction and a unit suffix
// ("300ms", "-1.5h", "2h45m"). Units: "ns", "us", "µs", "ms", "s", "m", "h". "0" alone needs no
// unit. Errors: `time: invalid duration "x"`, `time: missing unit in duration "x"`,
// `time: unknown unit "u" in duration "x"`; a value beyond the range of Duration is invalid.
Result<Duration> ParseDuration(std::string_view text);

}  // namespace tyvo
