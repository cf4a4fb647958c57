/*
 * Tests the scanner's rolling window from three sides: how AddReading folds one reading into an
 * entry, how TimeWindow decides it is closed and hands its readings over, and the JSON forms of a
 * stored window and of the published results. TimeWindowTest reads a one-hour window length from a
 * config store and gives the window a clock lambda that returns now_, so each test moves time by
 * changing now_. Most tests are tables of cases run through one set of checks, with the expected
 * entries written in field order: address, mean, good, medium and low counts, timestamp.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/components/scanner/time_window.h"
#include "agent/components/scanner/window_json.h"
#include "agent/config/testing/store_fixture.h"

namespace tyvo::scanner {
namespace {

using namespace std::chrono_literals;

// Whole Unix seconds, so the expected times below read as plain numbers.
SysTime At(std::int64_t unix_seconds) { return SysTime(std::chrono::seconds(unix_seconds)); }

TEST(AddReadingTest, BucketsAndRunningMean) {
  struct Case {
    std::vector<std::int8_t> readings;
    float average;
    std::int64_t good, medium, low;
  };
  // Worked cases: -40 counts as good, -60 as medium, -80 as low, and 127 is left out of the counts
  // and the mean, so the first mean is -60. The boundaries follow from the third row: -50 is good,
  // -51 and -75 are medium, -76 is low, and the mean is -252 / 4 = -63.
  const Case cases[] = {
      {{-40, -60, -80, 127}, -60, 1, 1, 1}, {{-45, -46}, -45.5f, 2, 0, 0},
      {{-50, -51, -75, -76}, -63, 1, 2, 1}, {{127}, 0, 0, 0, 0},
      {{127, -70}, -70, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EndpointResults results;
    std::int64_t time = 100;
    // Times go 101, 102 and so on, so after the loop `time` holds the last reading's time, even
    // when that reading was 127.
    for (std::int8_t rssi : c.readings) AddReading(results, rssi, ++time);
    EXPECT_FLOAT_EQ(results.AverageRssi, c.average);
    EXPECT_EQ(results.RssiBucketGoodSignal, c.good);
    EXPECT_EQ(results.RssiBucketMediumSignal, c.medium);
    EXPECT_EQ(results.RssiBucketLowSignal, c.low);
    EXPECT_EQ(results.Timestamp, time) << "the last reading's time, 127 included";
  }
}

// Once a bucket is at the int64 maximum, a further reading leaves that count and the mean
// unchanged: -40 does not pull the -60 mean up.
TEST(AddReadingTest, CountsAtTheLimitStaySane) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EndpointResults results{"A", -60, kMax, kMax, kMax, 0};
  AddReading(results, -40, 1);
  EXPECT_EQ(results.RssiBucketGoodSignal, kMax);
  EXPECT_FLOAT_EQ(results.AverageRssi, -60);
}

class TimeWindowTest : public config::StoreFixture {
 protected:
  void SetUp() override {
    // "1h" gives a window length of 3600 seconds, which the closing test relies on.
    LoadFile("[scanner]\nrolling_window = \"1h\"\n");
    window_.SetLength(root_.V("scanner.rolling_window").Duration());
  }

  SysTime now_ = At(1'800'000'000);
  // Declared after now_, so the clock it captures already holds a value whenever the window reads
  // it.
  TimeWindow window_{[this] { return now_; }};
};

TEST_F(TimeWindowTest, ClosesAfterItsLengthOrWhenItStartsInTheFuture) {
  EXPECT_FALSE(window_.IsClosed());
  // At exactly its length, the window's age equals the limit, which is not yet closed.
  now_ += 1h;
  EXPECT_FALSE(window_.IsClosed()) << "closed only once older than its length";
  now_ += 1s;
  EXPECT_TRUE(window_.IsClosed());
  // A start one second ahead of the clock must also count as closed.
  window_.Load({{}, timestamp::Timestamp(now_ + 1s)});
  EXPECT_TRUE(window_.IsClosed()) << "a start in the future: the clock was set back";
  // The zero timestamp is as old as a start can be, so a window loaded with it is closed.
  window_.Load({{}, timestamp::Timestamp()});
  EXPECT_TRUE(window_.IsClosed());
}

TEST_F(TimeWindowTest, TakeIfClosedHandsOverTheReadingsOnceAndRestarts) {
  // AA's -40 and -60 give a mean of -50 with one good and one medium reading, and its last time is
  // 7. BB's only reading is 127, so BB is kept with zero counts, a zero mean and time 6.
  window_.AddDevices({{"AA", -40, 5}, {"BB", 127, 6}, {"AA", -60, 7}});
  EXPECT_FALSE(window_.TakeIfClosed());
  now_ += 2h;
  auto taken = window_.TakeIfClosed();
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->Devices.size(), 2u);
  EXPECT_EQ(taken->Devices["AA"], (EndpointResults{"AA", -50, 1, 1, 0, 7}));
  EXPECT_EQ(taken->Devices["BB"], (EndpointResults{"BB", 0, 0, 0, 0, 6}));
  EXPECT_EQ(taken->StartTime.Unix(), 1'800'000'000);
  // The first take restarts the window, so a second take right after it gets nothing. The new,
  // empty window starts at the current clock.
  EXPECT_FALSE(window_.TakeIfClosed());
  EXPECT_TRUE(window_.Snapshot().Devices.empty());
  EXPECT_EQ(window_.Snapshot().StartTime.Unix(), timestamp::Timestamp(now_).Unix());
}

TEST(WindowJsonTest, StoredWindowRoundTrips) {
  WindowContents window;
  // Float means must survive the text form exactly, so the decoded map can be compared whole.
  window.Devices["AA:BB:CC:DD:EE:01"] = {"AA:BB:CC:DD:EE:01", -53.333332f, 0, 3, 0, 1'800'000'000};
  window.Devices["AA:BB:CC:DD:EE:02"] = {"AA:BB:CC:DD:EE:02", -45.5f, 2, 0, 0, 1'800'000'001};
  // That is Unix second 1'799'990'000 plus 0.25 s. The encoded start must keep the ".25".
  window.StartTime = timestamp::Timestamp(SysTime(std::chrono::nanoseconds(1'799'990'000'250'000'000)));
  std::string text = EncodeWindow(window);
  auto json = nlohmann::ordered_json::parse(text);
  // ordered_json keeps the members in the order they were written, so this also checks the field
  // order.
  EXPECT_EQ(json["NearbyDevices"]["AA:BB:CC:DD:EE:01"].dump(),
            R"({"Addr":"AA:BB:CC:DD:EE:01","AverageRssi":-53.333332,"RssiBucketGoodSignal":0,)"
            R"("RssiBucketMediumSignal":3,"RssiBucketLowSignal":0,"Timestamp":1800000000})");
  EXPECT_NE(json["StartTime"].get<std::string>().find(".25"), std::string::npos) << text;

  WindowContents decoded;
  ASSERT_TRUE(DecodeWindow(text, decoded).ok());
  EXPECT_EQ(decoded.Devices, window.Devices);
  EXPECT_EQ(decoded.StartTime.Time(), window.StartTime.Time());
}

TEST(WindowJsonTest, DecodesWhatItCanAndReportsTheRest) {
  struct Case {
    const char* what;
    const char* text;
    bool ok;
    std::vector<std::string> addresses;
    std::int64_t start;  // Unix seconds; 0: the zero time
  };
  // The first case's 13:30+05:30 is the same instant as 08:00Z, so both give 1800000000. In the
  // failing cases, the entries that decoded are kept and the error is still reported.
  const Case cases[] = {
      {"any zone offset", R"({"NearbyDevices":{},"StartTime":"2027-01-15T13:30:00+05:30"})", true, {}, 1800000000},
      {"a null map", R"({"NearbyDevices":null,"StartTime":"2027-01-15T08:00:00Z"})", true, {}, 1800000000},
      {"null for the whole value", "null", true, {}, 0},
      {"not JSON", "{\"NearbyDevices\":", false, {}, 0},
      {"negative count dropped",
       R"({"NearbyDevices":{"A":{"Addr":"A","RssiBucketLowSignal":-1},"B":{"Addr":"B"}},"StartTime":"2027-01-15T08:00:00Z"})",
       false,
       {"B"},
       1800000000},
      {"average beyond a float dropped",
       R"({"NearbyDevices":{"A":{"Addr":"A","AverageRssi":1e39},"B":{"Addr":"B"}}})",
       false,
       {"B"},
       0},
      {"wrong field type kept as zero", R"({"NearbyDevices":{"A":{"Addr":"A","Timestamp":"x"}}})", false, {"A"}, 0},
      {"bad start time", R"({"NearbyDevices":{"A":{}},"StartTime":"yesterday"})", false, {"A"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowContents window;
    Error error = DecodeWindow(c.text, window);
    EXPECT_EQ(error.ok(), c.ok) << error.message();
    std::vector<std::string> addresses;
    for (const auto& [address, entry] : window.Devices) addresses.push_back(address);
    EXPECT_EQ(addresses, c.addresses);
    // The zero time is checked with IsZero rather than through its Unix value.
    if (c.start == 0) {
      EXPECT_TRUE(window.StartTime.IsZero());
    } else {
      EXPECT_EQ(window.StartTime.Unix(), c.start);
    }
  }
}

TEST(WindowJsonTest, PublishedResults) {
  NearbyDevices devices;
  // BB's -45.5 is published as -45, truncated toward zero rather than rounded down.
  devices["AA"] = {"AA", -60, 1, 1, 1, 1'800'000'000};
  devices["BB"] = {"BB", -45.5f, 2, 0, 0, 1'800'000'001};
  EXPECT_EQ(EncodeResults(devices),
            R"([{"addr":"AA","rssi":-60,"rssi_bucket_0-50":1,"rssi_bucket_50-75":1,"rssi_bucket_75-100":1,)"
            R"("timestamp":1800000000},{"addr":"BB","rssi":-45,"rssi_bucket_0-50":2,"rssi_bucket_50-75":0,)"
            R"("rssi_bucket_75-100":0,"timestamp":1800000001}])");
  EXPECT_EQ(EncodeResults({}), "[]");
  EXPECT_EQ(ResultsText(devices), "[{AA -60 1 1 1 1800000000} {BB -45 2 0 0 1800000001}]");
}

}  // namespace
}  // namespace tyvo::scanner
