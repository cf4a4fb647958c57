/*
 * Checks Timestamp's JSON form, its refusal of malformed input, and its text under a fixed time
 * zone.
 */
#include "libs/timestamp/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace tyvo::timestamp {
namespace {

class TimestampTest : public ::testing::Test {
 protected:
  // Pins the zone to POSIX "EET-2", i.e. EET at UTC+2 (POSIX inverts the sign), so the expected
  // strings hold on any machine.
  void SetUp() override {
    ::setenv("TZ", "EET-2", 1);
    ::tzset();
  }
};

TEST_F(TimestampTest, JsonIsUnixSeconds) {
  // The 0.9 s fraction is dropped from the JSON, which holds only whole seconds.
  Timestamp five = Timestamp::FromUnix(5, 900000000);
  EXPECT_EQ(five.MarshalJSON(), "5");
  EXPECT_EQ(Timestamp::FromUnix(-1).MarshalJSON(), "-1");
  EXPECT_EQ(nlohmann::json({{"at", five}}).dump(), "{\"at\":5}");

  Timestamp read;
  ASSERT_TRUE(read.UnmarshalJSON("5").ok());
  EXPECT_EQ(read, Timestamp::FromUnix(5));
  // Unix second 5 in a +0200 zone is 02:00:05 local time.
  EXPECT_EQ(read.String(), "1970-01-01 02:00:05 +0200 EET");
  ASSERT_TRUE(read.UnmarshalJSON("-62").ok());
  EXPECT_EQ(read.Unix(), -62);
  EXPECT_EQ(nlohmann::json(7).get<Timestamp>().Unix(), 7);
  EXPECT_THROW(nlohmann::json("7").get<Timestamp>(), nlohmann::json::type_error);
}

TEST_F(TimestampTest, UnmarshalRejectsAnythingButAnIntegerAndKeepsTheValue) {
  Timestamp t = Timestamp::FromUnix(9);
  Error quoted = t.UnmarshalJSON("\"5\"");
  EXPECT_EQ(quoted.message(), "strconv.ParseInt: parsing \"\\\"5\\\"\": invalid syntax");
  for (const char* bad : {"", "-", "5.0", "1e3", "null", " 5", "99999999999999999999"}) {
    EXPECT_FALSE(t.UnmarshalJSON(bad).ok()) << bad;
  }
  EXPECT_EQ(t.Unix(), 9);
}

TEST_F(TimestampTest, ZeroValueAndText) {
  Timestamp zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  // The zero time lies outside TimePoint's range, so Time() clamps it to the minimum.
  EXPECT_EQ(zero.Time(), Timestamp::TimePoint::min());

  Timestamp t(Timestamp::TimePoint(std::chrono::seconds(1709296200) + std::chrono::nanoseconds(120000000)));
  EXPECT_FALSE(t.IsZero());
  EXPECT_EQ(t.Unix(), 1709296200);
  // 120'000'000 ns is shown as ".12" once trailing zeros are cut.
  EXPECT_EQ(t.String(), "2024-03-01 14:30:00.12 +0200 EET");
  EXPECT_EQ(Timestamp(t.Time()), t);
  // Allows the clock to tick over between the two reads.
  EXPECT_LE(std::abs(Timestamp::Now().Unix() - std::time(nullptr)), 1);
}

}  // namespace
}  // namespace tyvo::timestamp
