/*
 * Implements the loose conversions of stored values into texts, booleans, durations and integers.
 * Each As function tries the value's kinds in turn and gives nothing for kinds it does not take.
 * AsInt32 narrows AsInt64, AsDuration and AsInt64 share TruncateFloat for floats, and ParseInteger
 * reads integer texts for AsInt64.
 */
#include "agent/config/convert.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tyvo::config {
namespace {

// Non-finite values get these texts instead of what to_chars would write.
std::string FloatText(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  // Shortest digits that read back as the same float, never in exponent form.
  std::array<char, 400> buffer;
  // With no precision, fixed format gives the shortest round-trip digits, e.g. 1e6 as "1000000".
  // The buffer holds the longest fixed form of a finite double, and a failure gives the empty
  // text.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buffer.data(), end);
}

std::optional<bool> ParseBool(std::string_view text) {
  // Matching is exact, so "tRUE" or "yes" reads as nothing.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

std::optional<Duration> ParseDurationText(const std::string& text) {
  // A text without any unit letter counts nanoseconds.
  bool has_unit = text.find_first_of("nsumh") != std::string::npos || text.find("µ") != std::string::npos;
  auto parsed = ParseDuration(has_unit ? text : text + "ns");
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

}  // namespace

std::optional<std::int64_t> TruncateFloat(double number) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // The lower bound admits exactly -2^63, which fits; NaN is excluded by isfinite.
  if (!std::isfinite(number) || number >= kLimit || number < -kLimit) return std::nullopt;
  // The cast truncates towards zero: -7.9 gives -7.
  return static_cast<std::int64_t>(number);
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  bool negative = false;
  // The sign is taken before the base prefix, so "-0x1F" gives -31.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // Catches "", a bare sign, and "0x" with no digits.
  if (text.empty()) return std::nullopt;
  // Read the magnitude unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // from_chars takes no sign or blanks for an unsigned type and must consume the whole text, so
  // "--5", " 1" and "1.5" fail.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // Magnitude 2^63 is INT64_MIN, which cannot be negated within int64, so it is returned
    // directly.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::string> AsText(const Value& value) {
  if (auto* text = value.If<std::string>()) return *text;
  if (auto* b = value.If<bool>()) return *b ? "true" : "false";
  if (auto* i = value.If<std::int64_t>()) return std::to_string(*i);
  if (auto* f = value.If<double>()) return FloatText(*f);
  if (auto* d = value.If<Duration>()) return FormatDuration(*d);
  return std::nullopt;
}

std::optional<bool> AsBool(const Value& value) {
  if (auto* b = value.If<bool>()) return *b;
  if (auto* text = value.If<std::string>()) return ParseBool(*text);
  return std::nullopt;
}

std::optional<Duration> AsDuration(const Value& value) {
  if (auto* d = value.If<Duration>()) return *d;
  // Integers count nanoseconds.
  if (auto* i = value.If<std::int64_t>()) return Duration(*i);
  if (auto* f = value.If<double>()) {
    auto ns = TruncateFloat(*f);
    if (!ns) return std::nullopt;
    return Duration(*ns);
  }
  if (auto* text = value.If<std::string>()) return ParseDurationText(*text);
  return std::nullopt;
}

std::optional<std::int64_t> AsInt64(const Value& value) {
  if (auto* i = value.If<std::int64_t>()) return *i;
  if (auto* f = value.If<double>()) return TruncateFloat(*f);
  if (auto* b = value.If<bool>()) return *b ? 1 : 0;
  if (auto* text = value.If<std::string>()) return ParseInteger(*text);
  return std::nullopt;
}

std::optional<std::int32_t> AsInt32(const Value& value) {
  auto wide = AsInt64(value);
  // E.g. 2^40 is a valid int64 but outside int32, so it gives nothing.
  if (!wide || *wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*wide);
}

}  // namespace tyvo::config
