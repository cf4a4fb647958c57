/*
 * Checks RFC 3339 formatting and parsing against fixed tables of moments, offsets and texts, then
 * checks that the local form follows the TZ environment variable. Each row pairs a moment built by
 * At with the exact text expected, so one moment, 1709296200 seconds (2024-03-01T12:30:00Z per the
 * rows), is seen at several offsets and fraction modes.
 */
#include "libs/base/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tyvo {
namespace {

// Adds the nanoseconds to the seconds without requiring them to be in range, so At(-1, 900000000)
// is 0.1 seconds before the epoch and formats as 23:59:59.9 on the previous day.
SysTime At(std::int64_t seconds, std::int64_t nanos = 0) {
  return SysTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

TEST(Rfc3339Test, FormatTable) {
  struct Case {
    SysTime t;
    std::int32_t offset;
    Fraction fraction;
    const char* want;
  };
  // With Fraction::kNone the nanoseconds are dropped, not rounded: 123456789 ns still prints
  // 12:30:00, and kTrimmed of a whole second prints no dot at all.
  const Case cases[] = {
      {At(0), 0, Fraction::kNone, "1970-01-01T00:00:00Z"},
      {At(1709296200), 0, Fraction::kNone, "2024-03-01T12:30:00Z"},
      {At(1709296200), 7200, Fraction::kNone, "2024-03-01T14:30:00+02:00"},
      {At(1709296200), -(5 * 3600 + 30 * 60), Fraction::kNone, "2024-03-01T07:00:00-05:30"},
      {At(1709296200, 500000000), 0, Fraction::kTrimmed, "2024-03-01T12:30:00.5Z"},
      {At(1709296200, 123456789), 0, Fraction::kTrimmed, "2024-03-01T12:30:00.123456789Z"},
      {At(1709296200, 123456789), 0, Fraction::kNone, "2024-03-01T12:30:00Z"},
      {At(1709296200), 0, Fraction::kTrimmed, "2024-03-01T12:30:00Z"},
      {At(-1, 900000000), 0, Fraction::kTrimmed, "1969-12-31T23:59:59.9Z"},
      {At(951782400), 0, Fraction::kNone, "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRfc3339(c.t, c.offset, c.fraction), c.want);
}

TEST(Rfc3339Test, ParseTable) {
  struct Case {
    const char* text;
    SysTime want;
    std::int32_t offset;
  };
  // A tenth fraction digit is accepted and cut off, not rounded, and lower-case 't' and 'z' parse
  // like their capitals.
  const Case cases[] = {
      {"2024-03-01T12:30:00Z", At(1709296200), 0},
      {"2024-03-01T14:30:00+02:00", At(1709296200), 7200},
      {"2024-03-01t07:00:00-05:30", At(1709296200), -19800},
      {"2024-03-01T12:30:00.5Z", At(1709296200, 500000000), 0},
      {"2024-03-01T12:30:00.123456789z", At(1709296200, 123456789), 0},
      {"2024-03-01T12:30:00.1234567891Z", At(1709296200, 123456789), 0},
      {"2000-02-29T00:00:00Z", At(951782400), 0},
  };
  for (const Case& c : cases) {
    Result<Rfc3339Time> got = ParseRfc3339(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->time, c.want) << c.text;
    EXPECT_EQ(got->offset_seconds, c.offset) << c.text;
  }
}

TEST(Rfc3339Test, ParseRejectsMalformedTexts) {
  // Covers a missing time, a space separator, month 13, February 29 of a non-leap year, hour 24, a
  // missing offset, an offset without a colon, an empty fraction, trailing text and a one-digit
  // month.
  for (const char* text : {"", "2024-03-01", "2024-03-01 12:30:00Z", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
                           "2024-03-01T24:00:00Z", "2024-03-01T12:30:00", "2024-03-01T12:30:00+0200",
                           "2024-03-01T12:30:00.Z", "2024-03-01T12:30:00Zjunk", "2024-3-01T12:30:00Z"}) {
    Result<Rfc3339Time> got = ParseRfc3339(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message().rfind("parsing time \"", 0), 0u) << got.error().message();
  }
}

// Sets TZ and calls tzset so the C library rereads the zone; the second half shows that offset 0
// prints as Z.
TEST(Rfc3339Test, LocalFormatUsesTheLocalOffset) {
  ::setenv("TZ", "EET-2", 1);  // a fixed zone two hours east of UTC
  ::tzset();
  EXPECT_EQ(FormatRfc3339Local(At(1709296200)), "2024-03-01T14:30:00+02:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(FormatRfc3339Local(At(1709296200)), "2024-03-01T12:30:00Z");
}

}  // namespace
}  // namespace tyvo
