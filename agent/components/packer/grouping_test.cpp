/*
 * Tests the packer's filing rules without its threads. Grouped replays arrivals through GetBucket,
 * AffinityGrouper::Match and SampleBucket::Add, as the loop does, and prints the groups that
 * result. The table test checks grouping by time distance and the rule of one bucket per endpoint
 * per group. The remaining tests check bucket completeness and expiry, Median, and the package
 * timestamp as flatc decodes it from BuildPackage's bytes.
 */
#include <gtest/gtest.h>

#include "agent/components/packer/affinity_grouper.h"
#include "agent/components/packer/buffers/testing/flatc_decode.h"
#include "agent/components/packer/sample_bucket.h"
#include "agent/components/packer/sample_container.h"
#include "agent/components/packer/testing/packer_harness.h"

namespace tyvo::packer {
namespace {

using testing::kT0;

TimePoint At(std::int64_t unix_seconds) { return TimePoint(std::chrono::seconds(unix_seconds)); }

struct Arrival {
  int endpoint;
  int sensor;
  std::int64_t offset_seconds;
};

// Files the arrivals as the loop does and gives, per group (oldest first), the buckets as
// "<endpoint>@<offset>:<samples>".
std::vector<std::vector<std::string>> Grouped(const std::vector<Arrival>& arrivals) {
  // Two endpoints; the printed index is 0 or 1 according to Id(0).
  testing::TestNode node(2);
  BucketMap buckets;
  AffinityGrouper grouper;
  // The filing clock is separate from the sample times and advances one second per arrival, so
  // each bucket and group is created at a distinct moment.
  TimePoint now = At(kT0 + 1000);
  for (const Arrival& a : arrivals) {
    auto wrapper = node.Wrapper(a.endpoint, a.sensor, kT0 + a.offset_seconds);
    // The key carries the sample's own time; GetBucket may instead return an existing bucket of
    // that endpoint, whose key keeps its opening sample's time.
    const BucketKey key{wrapper->EndpointId, SampleTime(*wrapper->Sample)};
    auto [bucket, created] =
        GetBucket(buckets, key, SensorKeyOf(*wrapper->Sample), std::chrono::hours(2), std::chrono::seconds(60), now);
    if (created) grouper.Match(key, now);
    bucket->Add(HeldSample{"k", wrapper}, now);
    now += std::chrono::seconds(1);
  }
  std::vector<std::vector<std::string>> out;
  for (auto it = grouper.Keys().rbegin(); it != grouper.Keys().rend(); ++it) {
    std::vector<std::string> group;
    for (const BucketKey& key : grouper.Groups().at(*it)) {
      const int endpoint = key.EndpointId == node.Id(0) ? 0 : 1;
      // Offsets are whole seconds from kT0, so a bucket opened at kT0 + 61 prints as 61.
      const auto offset = std::chrono::duration_cast<std::chrono::seconds>(key.Timestamp - At(kT0)).count();
      group.push_back(Format("%d@%d:%d", endpoint, offset, buckets.at(key).Samples().size()));
    }
    out.push_back(group);
  }
  return out;
}

TEST(Grouping, BucketsByTimeDistanceAndOneBucketPerEndpointPerGroup) {
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::vector<std::string>> want;
  };
  // Worked cases: in "nor earlier", the sample at 0 joins the bucket opened at 60, and the key
  // stays 60. In "same time: dropped", the second Add finds sensor 0 taken and returns false,
  // which Grouped ignores. In the eighth case, 0@100 is 100 s from 0@0 and opens a new bucket and
  // group; 1@100 lands in that newer group, and 1@300 lands in the older one. In the last case,
  // sensor 1 at 40 s fits both 0@0 and 0@50 and must go to 0@0.
  const std::vector<Case> cases = {
      {"two sensors within 60 s share a bucket", {{0, 0, 0}, {0, 1, 30}}, {{"0@0:2"}}},
      {"exactly 60 s apart still joins", {{0, 0, 0}, {0, 1, 60}}, {{"0@0:2"}}},
      {"nor earlier: 60 s before joins", {{0, 0, 60}, {0, 1, 0}}, {{"0@60:2"}}},
      {"61 s apart opens a bucket and a group", {{0, 0, 0}, {0, 1, 61}}, {{"0@0:1"}, {"0@61:1"}}},
      {"same sensor 10 s apart: two buckets", {{0, 0, 0}, {0, 0, 10}}, {{"0@0:1"}, {"0@10:1"}}},
      {"same sensor, same time: dropped", {{0, 0, 0}, {0, 0, 0}}, {{"0@0:1"}}},
      {"other endpoints join the group, whatever their time",
       {{0, 0, 0}, {1, 0, 5000}, {1, 1, 5010}},
       {{"0@0:1", "1@5000:2"}}},
      {"a second bucket of an endpoint goes to the next group without it",
       {{0, 0, 0}, {0, 0, 100}, {1, 0, 100}, {1, 0, 300}},
       {{"0@0:1", "1@300:1"}, {"0@100:1", "1@100:1"}}},
      {"earliest fitting bucket first", {{0, 0, 0}, {0, 0, 50}, {0, 1, 40}}, {{"0@0:2"}, {"0@50:1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Grouped(c.arrivals), c.want) << c.name;
}

TEST(Grouping, BucketCompleteAndExpired) {
  // One endpoint, whose bucket the test expects to be complete only once two sensors are in it.
  testing::TestNode node(1);
  const TimePoint now = At(kT0);
  // Opened at kT0 with a grace of 2 h; the expiry checks below probe kT0 + 2 h and one Duration
  // unit past it.
  SampleBucket bucket(BucketKey{node.Id(0), now}, std::chrono::hours(2), now);
  EXPECT_FALSE(bucket.Complete()) << "empty";
  ASSERT_TRUE(bucket.Add(HeldSample{"a", node.Wrapper(0, 0, kT0)}, now));
  EXPECT_FALSE(bucket.Complete()) << "one of two sensors";
  EXPECT_FALSE(bucket.Expired(now + std::chrono::hours(2))) << "expired only strictly after";
  EXPECT_TRUE(bucket.Expired(now + std::chrono::hours(2) + Duration(1)));
  // A late sample is still taken and moves the expiry.
  const TimePoint late = now + std::chrono::hours(3);
  ASSERT_TRUE(bucket.Add(HeldSample{"b", node.Wrapper(0, 1, kT0)}, late));
  EXPECT_TRUE(bucket.Complete());
  EXPECT_FALSE(bucket.Expired(late + std::chrono::hours(1)));
  EXPECT_FALSE(bucket.Add(HeldSample{"c", node.Wrapper(0, 1, kT0)}, late)) << "sensor already there";
}

TEST(Grouping, PackageTimeIsTheLaterMiddleSampleTime) {
  auto at = [](std::int64_t offset) { return timestamp::Timestamp::FromUnix(kT0 + offset); };
  // Sorted, the times are 0, 20, 40, 60; the two middle values are 20 and 40, and the later one,
  // 40, is expected.
  EXPECT_EQ(Median({at(60), at(0), at(40), at(20)}), at(40));
  // With an odd count the single middle value is taken: sorted 0, 5, 9 gives 5.
  EXPECT_EQ(Median({at(5), at(0), at(9)}), at(5));
  EXPECT_EQ(Median({at(0)}), at(0));
  EXPECT_EQ(Median({timestamp::Timestamp::FromUnix(kT0, 2), timestamp::Timestamp::FromUnix(kT0, 1)}),
            timestamp::Timestamp::FromUnix(kT0, 2))
      << "nanoseconds order times within one second";
}

// The package time is the median of the times the samples carry, also beyond the ±292 years
// around 1970 that a nanosecond count holds.
TEST(Grouping, PackageTimeKeepsSampleTimesFarFrom1970) {
  constexpr std::int64_t kZeroTime = -62135596800;  // 0001-01-01 00:00:00 UTC
  constexpr std::int64_t kYear3000 = 32503680000;
  // Each case expects the later middle time in whole Unix seconds. [zero, zero, kT0] gives the
  // default Timestamp, i.e. kZeroTime. [kT0, kYear3000, kYear3000 + 1] gives kYear3000. Two
  // ordinary times give the later one, kT0 + 20.
  const struct {
    const char* name;
    std::vector<timestamp::Timestamp> times;
    std::int64_t package_seconds;
  } cases[] = {
      {"zero times", {timestamp::Timestamp(), timestamp::Timestamp(), timestamp::Timestamp::FromUnix(kT0)}, kZeroTime},
      {"year 3000",
       {timestamp::Timestamp::FromUnix(kYear3000), timestamp::Timestamp::FromUnix(kT0),
        timestamp::Timestamp::FromUnix(kYear3000 + 1)},
       kYear3000},
      {"ordinary", {timestamp::Timestamp::FromUnix(kT0 + 20), timestamp::Timestamp::FromUnix(kT0)}, kT0 + 20},
  };
  testing::TestNode node(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HeldSample> samples;
    for (const timestamp::Timestamp& time : c.times) {
      // Samples alternate between the two endpoints; only the copied sample's Time is replaced, so
      // its other fields stay as TestNode made them.
      auto wrapper = node.Wrapper(static_cast<int>(samples.size() % 2), 0, kT0);
      auto sample = std::make_shared<acquisition::Sample>(*wrapper->Sample);
      sample->Time = time;
      wrapper->Sample = sample;
      samples.push_back(HeldSample{"k", wrapper});
    }
    // Node id, version and OS are passed the way Dispatch passes them.
    Result<Package> package = BuildPackage(samples, {"node", "1.0", "os"});
    ASSERT_TRUE(package.ok()) << package.error().message();
    // An outside decoder reads the bytes, and "timestamp" is compared as whole seconds.
    const nlohmann::json json = session_package::testing::DecodeWithFlatc(package->bytes);
    ASSERT_FALSE(json.is_null());
    EXPECT_EQ(json["timestamp"], c.package_seconds);
  }
}

}  // namespace
}  // namespace tyvo::packer
