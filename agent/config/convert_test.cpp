/*
 * Table tests for the conversions in convert.h. Each case pairs a stored value with the expected
 * result, and nothing means the value does not convert.
 */
#include "agent/config/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tyvo::config {
namespace {

using namespace std::chrono_literals;

TEST(ConvertTest, Booleans) {
  struct Case {
    Value value;
    std::optional<bool> want;
  };
  // Numbers never convert here: AsBool takes only booleans and the listed texts.
  const Case cases[] = {
      {true, true},          {false, false},
      {"1", true},           {"t", true},
      {"T", true},           {"TRUE", true},
      {"true", true},        {"True", true},
      {"0", false},          {"f", false},
      {"F", false},          {"FALSE", false},
      {"false", false},      {"False", false},
      {"yes", std::nullopt}, {"tRUE", std::nullopt},
      {"", std::nullopt},    {std::int64_t{1}, std::nullopt},
      {1.0, std::nullopt},   {Value::Array{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The message names the case by its text, or by its kind name for values without one, such as
    // arrays.
    EXPECT_EQ(AsBool(c.value), c.want) << AsText(c.value).value_or(std::string(c.value.KindName()));
  }
}

TEST(ConvertTest, Durations) {
  struct Case {
    Value value;
    std::optional<Duration> want;
  };
  // "5 s" has a unit but its blank is rejected; "3d" has no unit letter, becomes "3dns" and fails;
  // 1e30 is beyond int64 nanoseconds.
  const Case cases[] = {
      {"2m", 2min},
      {"1h30m", 90min},
      {"300ms", 300ms},
      {"1.5s", 1500ms},
      {"10µs", 10us},
      {"120", 120ns},  // a text without a unit counts nanoseconds
      {"-5", -5ns},
      {std::int64_t{120}, 120ns},
      {2.9, 2ns},  // floats are truncated
      {Duration(7s), 7s},
      {"", std::nullopt},
      {"5 s", std::nullopt},
      {"abc", std::nullopt},
      {"3d", std::nullopt},
      {true, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {1e30, std::nullopt},
  };
  for (const auto& c : cases) {
    // A value without a text is shown as "?".
    EXPECT_EQ(AsDuration(c.value), c.want) << AsText(c.value).value_or("?");
  }
}

TEST(ConvertTest, Integers) {
  struct Case {
    Value value;
    std::optional<std::int64_t> want64;
    std::optional<std::int32_t> want32;
  };
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  // The signed minimum is reached only through the magnitude path of ParseInteger, and a Duration
  // does not convert to an integer here.
  const Case cases[] = {
      {std::int64_t{42}, 42, 42},
      {-7.9, -7, -7},
      {true, 1, 1},
      {false, 0, 0},
      {"123", 123, 123},
      {"+5", 5, 5},
      {"-0x1F", -31, -31},
      {"0X1f", 31, 31},
      {"017", 15, 15},  // a leading zero means octal
      {"0", 0, 0},
      {"08", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"-9223372036854775808", kMin64, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {std::int64_t{1} << 40, std::int64_t{1} << 40, std::nullopt},  // beyond 32 bits
      {std::int64_t{-2147483648}, -2147483648, -2147483648},
      {std::nan(""), std::nullopt, std::nullopt},
      {1e19, std::nullopt, std::nullopt},
      {Duration(5s), std::nullopt, std::nullopt},
      {Value::Table{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace labels both expectations of a case.
    SCOPED_TRACE(AsText(c.value).value_or(std::string(c.value.KindName())));
    EXPECT_EQ(AsInt64(c.value), c.want64);
    EXPECT_EQ(AsInt32(c.value), c.want32);
  }
}

TEST(ConvertTest, Texts) {
  struct Case {
    Value value;
    std::optional<std::string> want;
  };
  // Durations format with every unit down to seconds, so 90min gives "1h30m0s"; arrays and tables
  // have no text.
  const Case cases[] = {
      {"as is", "as is"},
      {std::int64_t{-20833}, "-20833"},
      {true, "true"},
      {false, "false"},
      {0.5, "0.5"},
      {1e6, "1000000"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {Duration(90min), "1h30m0s"},
      {Value::Array{"a"}, std::nullopt},
      {Value::Table{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsText(c.value), c.want) << c.value.KindName();
  }
}

}  // namespace
}  // namespace tyvo::config
