/*
 * Tests CronExpression parsing and Next against fixed instants, and the @every and cron paths of
 * ParseSchedule. Each case parses an expression, asks for the first run strictly after an RFC 3339
 * instant, and compares the RFC 3339 UTC text of the answer. The malformed list checks that each
 * rejected text gives an error whose message begins with "cron: ". The fixture sets the process
 * time zone to UTC first, because cron fields are matched in local time and the expected texts are
 * written in UTC.
 */
#include "agent/utils/scheduler/cron_expression.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "agent/utils/scheduler/schedule.h"

namespace tyvo::scheduler {
namespace {

// Turns an RFC 3339 text into a SysTime. A text that fails to parse records a test failure and
// gives the default SysTime, so the case still runs to its own check.
SysTime Utc(std::string_view text) {
  auto parsed = ParseRfc3339(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed->time : SysTime();
}

class CronTest : public ::testing::Test {
 protected:
  // Cron matching uses the process's local zone, so TZ is set to UTC and tzset reloads it. Without
  // this the expected UTC texts would shift by the host's offset.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

struct NextCase {
  std::string_view expression;
  std::string_view after;
  std::string_view next;
};

TEST_F(CronTest, NextAfter) {
  // For example, "0 5/20 * * * *" allows minutes 5, 25 and 45, so after 09:46 the next run is
  // 10:05. The 12:00:00.5 case shows that Next returns a whole second. After Tuesday 5 March, "0 0
  // 0 15 * 1" first meets Monday the 11th, well before the 15th.
  const NextCase cases[] = {
      {"* * * * * *", "2024-03-01T12:00:00Z", "2024-03-01T12:00:01Z"},
      {"* * * * * *", "2024-03-01T12:00:00.5Z", "2024-03-01T12:00:01Z"},
      {"*/15 * * * * *", "2024-03-01T12:00:14Z", "2024-03-01T12:00:15Z"},
      {"*/15 * * * * *", "2024-03-01T12:00:45Z", "2024-03-01T12:01:00Z"},
      {"30 5 * * * *", "2024-03-01T12:05:30Z", "2024-03-01T13:05:30Z"},
      {"0 0 0 * * *", "2024-12-31T23:59:59Z", "2025-01-01T00:00:00Z"},
      {"@hourly", "2024-03-01T12:00:00Z", "2024-03-01T13:00:00Z"},
      {"@hourly", "2024-03-01T12:59:59Z", "2024-03-01T13:00:00Z"},
      {"@daily", "2024-03-01T12:00:00Z", "2024-03-02T00:00:00Z"},
      {"@weekly", "2024-03-01T12:00:00Z", "2024-03-03T00:00:00Z"},  // 1 March 2024 is a Friday
      {"@monthly", "2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z"},
      {"@yearly", "2024-03-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"0 0 12 29 2 *", "2024-03-01T00:00:00Z", "2028-02-29T12:00:00Z"},  // leap days only
      {"0 0 0 31 * *", "2024-04-01T00:00:00Z", "2024-05-31T00:00:00Z"},   // April has 30 days
      {"0 0 0 * * MON-FRI", "2024-03-01T12:00:00Z", "2024-03-04T00:00:00Z"},
      {"0 0 0 * * 7", "2024-03-01T12:00:00Z", "2024-03-03T00:00:00Z"},  // 7 is Sunday
      {"0 0 0 * jun *", "2024-03-01T12:00:00Z", "2024-06-01T00:00:00Z"},
      // Both day fields restricted: either one matches (the 15th, or a Monday).
      {"0 0 0 15 * 1", "2024-03-05T00:00:00Z", "2024-03-11T00:00:00Z"},
      {"0 0 0 15 * 1", "2024-03-12T00:00:00Z", "2024-03-15T00:00:00Z"},
      {"0 0 0 15 * ?", "2024-03-12T00:00:00Z", "2024-03-15T00:00:00Z"},
      {"0 10-40/10 9 * * *", "2024-03-01T09:20:00Z", "2024-03-01T09:30:00Z"},
      {"0 5/20 * * * *", "2024-03-01T09:46:00Z", "2024-03-01T10:05:00Z"},
      {"0 1,2,58 * * * *", "2024-03-01T09:03:00Z", "2024-03-01T09:58:00Z"},
      {"*/10 * * * *", "2024-03-01T09:03:00Z", "2024-03-01T09:10:00Z"},  // five fields: minutes first
  };
  for (const NextCase& c : cases) {
    auto expression = CronExpression::Parse(c.expression);
    ASSERT_TRUE(expression.ok()) << c.expression << ": " << expression.error().message();
    std::optional<SysTime> next = expression->Next(Utc(c.after));
    ASSERT_TRUE(next.has_value()) << c.expression;
    EXPECT_EQ(FormatRfc3339Utc(*next), c.next) << c.expression << " after " << c.after;
  }
}

// February never has a 30th, so the five-year search in Next finds nothing and returns no value.
TEST_F(CronTest, ImpossibleDateHasNoNextTime) {
  auto expression = CronExpression::Parse("0 0 0 30 2 *");
  ASSERT_TRUE(expression.ok());
  EXPECT_FALSE(expression->Next(Utc("2024-01-01T00:00:00Z")).has_value());
}

TEST_F(CronTest, RejectsMalformedExpressions) {
  // Each text breaks one rule: a wrong field count, a value outside its field's range, a reversed
  // range, a bad step or range, "?" in the seconds field, an unknown descriptor, a trailing comma,
  // an overflowing number, or a full month name.
  const std::string_view bad[] = {
      "",
      "   ",
      "* * * *",
      "* * * * * * *",
      "60 * * * * *",
      "* * 24 * * *",
      "* * * 0 * *",
      "* * * * 13 *",
      "* * * * * 8",
      "5-1 * * * * *",
      "*/0 * * * * *",
      "*/x * * * * *",
      "1-2-3 * * * * *",
      "a * * * * *",
      "1//2 * * * * *",
      "? * * * * *",
      "@often",
      "-1 * * * * *",
      "1, * * * * *",
      "99999999999 * * * * *",
      "* * * * JANUARY *",
  };
  for (std::string_view text : bad) {
    auto expression = CronExpression::Parse(text);
    EXPECT_FALSE(expression.ok()) << "accepted \"" << text << "\"";
    if (!expression.ok()) {
      EXPECT_TRUE(expression.error().message().starts_with("cron: ")) << text;
    }
  }
}

// After 12:00, "@every 1h30m" gives 12:00 plus 90 minutes, which is 13:30. The bad texts cover a
// zero interval, a negative one, a missing one, and ones without a unit or a number. A text
// without the @every prefix goes to CronExpression.
TEST_F(CronTest, EveryScheduleRunsOneIntervalAfter) {
  auto schedule = ParseSchedule("@every 1h30m");
  ASSERT_TRUE(schedule.ok());
  EXPECT_EQ(FormatRfc3339Utc(*(*schedule)->Next(Utc("2024-03-01T12:00:00Z"))), "2024-03-01T13:30:00Z");

  for (std::string_view bad : {"@every 0s", "@every -5s", "@every", "@every 5", "@every soon"}) {
    EXPECT_FALSE(ParseSchedule(bad).ok()) << bad;
  }
  auto cron = ParseSchedule("0 0 * * * *");
  ASSERT_TRUE(cron.ok());
  EXPECT_EQ(FormatRfc3339Utc(*(*cron)->Next(Utc("2024-03-01T12:00:00Z"))), "2024-03-01T13:00:00Z");
}

}  // namespace
}  // namespace tyvo::scheduler
