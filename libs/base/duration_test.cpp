/*
 * Table tests for formatting and parsing durations, covering the int64 extremes and every error
 * message. It also round-trips formatted values through the parser.
 */
#include "libs/base/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace tyvo {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, FormatTable) {
  struct Case {
    Duration d;
    const char* want;
  };
  // The extremes check that INT64_MIN, whose magnitude is one more than INT64_MAX's, prints
  // without overflow with its last digit 8.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1µs"},
      {2200us, "2.2ms"},
      {300ms, "300ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {90min, "1h30m0s"},
      {-2h, "-2h0m0s"},
      {Duration(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(DurationTest, ParseTable) {
  struct Case {
    const char* text;
    Duration want;
  };
  // ".5s" and "1.s" show that either side of the point may be empty. The long fraction checks that
  // digits beyond what fits are dropped while 0.1 h still gives 6 minutes.
  const Case cases[] = {
      {"0", 0ns},
      {"0s", 0ns},
      {"300ms", 300ms},
      {"1h30m", 90min},
      {"1.5s", 1500ms},
      {"-1.5h", -90min},
      {"+5s", 5s},
      {".5s", 500ms},
      {"1.s", 1s},
      {"10ns", 10ns},
      {"3us", 3us},
      {"3µs", 3us},
      {"3μs", 3us},
      {"1h1m1s1ms", 1h + 1min + 1s + 1ms},
      {"0.100000000000000000000h", 6min},
      {"9223372036854775807ns", Duration(INT64_MAX)},
      {"-9223372036854775808ns", Duration(INT64_MIN)},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(DurationTest, ParseErrors) {
  struct Case {
    const char* text;
    const char* want;
  };
  // "1h30" fails on its last term, "9223372036854775808ns" is one past INT64_MAX, and "3000000h"
  // overflows only once it is multiplied by the hour.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {"3x", "time: unknown unit \"x\" in duration \"3x\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
  };
  for (const Case& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(DurationTest, FormattedTextParsesBack) {
  // 3723000000001 ns formats as "1h2m3.000000001s" and -98765432101 ns as "-1m38.765432101s",
  // which covers every unit, a sign and a nine-digit fraction.
  for (Duration d : {Duration(1), Duration(1234567), Duration(-98765432101), Duration(3723000000001)}) {
    Result<Duration> back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace tyvo
