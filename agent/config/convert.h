// The conversions behind the typed variables' Get: how a stored value reads as a text, a
// boolean, a duration or an integer. A value that does not convert gives nothing, which the
// variables turn into the type's zero value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/config/value.h"

namespace tyvo::config {

// Texts unchanged; integers in decimal; floats in their shortest plain decimal form ("0.5",
// "1000000"); booleans "true" or "false"; durations as duration texts ("1m30s").
std::optional<std::string> AsText(const Value& value);

// A boolean as it is; the texts "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F",
// "FALSE", "false", "False". Nothing else reads as a boolean, an integer 1 included.
std::optional<bool> AsBool(const Value& value);

// A duration as it is; a text with a unit letter (n s u µ m h) as a duration text; a text without
// one, an integer or a float (truncated) as nanoseconds.
std::optional<Duration> AsDuration(const Value& value);

// Integers as they are; floats truncated; booleans 1 or 0; texts by ParseInteger. Values beyond
// the result type's range do not convert.
std::optional<std::int64_t> AsInt64(const Value& value);
std::optional<std::int32_t> AsInt32(const Value& value);

// An optional sign, then "0x"/"0X" and hexadecimal digits, or "0" and octal digits, or decimal
// digits. Nothing else, no blanks; overflow fails.
std::optional<std::int64_t> ParseInteger(std::string_view text);

// The float truncated towards zero when it is finite and fits an int64.
std::optional<std::int64_t> TruncateFloat(double number);

}  // namespace tyvo::config
