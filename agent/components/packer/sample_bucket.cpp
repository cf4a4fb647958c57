/*
 * Implements the sample bucket and the choice of bucket for a new sample. Adding a sample refuses
 * a sensor already held and moves the expiration to now plus the time-out. Completeness compares
 * the number of held samples with the sensors the endpoint information lists. GetBucket looks in a
 * map keyed by endpoint and time for an exact key, then a nearby bucket of the same endpoint, and
 * otherwise creates one.
 */
#include "agent/components/packer/sample_bucket.h"

#include <algorithm>

#include "libs/base/text.h"

namespace tyvo::packer {
namespace {

logging::Logger BucketLogger(const BucketKey& key) {
  // Every log line of a bucket carries its endpoint and key time.
  return logging::NewContextLogger(Format("[BUCKET (%s, %s)] ", key.EndpointId, TimeText(key.Timestamp)));
}

// |a - b| <= distance; times so far apart that the difference overflows are not within it.
bool WithinDistance(TimePoint a, TimePoint b, Duration distance) {
  Duration::rep gap = 0;
  // Subtracting the smaller from the larger keeps the gap non-negative. Only an overflow, such as
  // times at the two ends of the tick range, fails the test.
  const auto [low, high] = std::minmax(a, b);
  if (__builtin_sub_overflow(high.time_since_epoch().count(), low.time_since_epoch().count(), &gap)) return false;
  return Duration(gap) <= distance;
}

}  // namespace

SampleBucket::SampleBucket(const BucketKey& key, Duration timeout, TimePoint now)
    : timeout_(timeout), expiration_(Later(now, timeout)), log_(BucketLogger(key)) {}

SampleBucket::SampleBucket(const BucketKey& key, Duration timeout, TimePoint expiration,
                           std::map<SensorKey, HeldSample> samples)
    : samples_(std::move(samples)), timeout_(timeout), expiration_(expiration), log_(BucketLogger(key)) {}

bool SampleBucket::Add(HeldSample sample, TimePoint now) {
  const SensorKey sensor = SensorKeyOf(sample.sample());
  // A second sample for a sensor is refused and the first one stays.
  if (Holds(sensor)) {
    log_.Info("sample type exists in bucket: %s", sensor.String());
    return false;
  }
  // An expired bucket still takes the sample, and its expiration is moved forward as for any
  // other.
  if (Expired(now)) log_.Info("bucket is expired, but got new sample");
  samples_.emplace(sensor, std::move(sample));
  expiration_ = Later(now, timeout_);
  log_.Info("added sample %s to bucket, new expiry time: %s", sensor.String(), TimeText(expiration_));
  return true;
}

bool SampleBucket::Complete() const {
  if (samples_.empty()) return false;
  // Uses the endpoint information of the first sample in sensor order. With two listed sensors and
  // one held sample, the count is 1 against 2 and the bucket is incomplete.
  const auto& info = samples_.begin()->second.wrapper->EndpointInfo;
  if (info == nullptr) return false;
  return samples_.size() == info->Sensors.size();
}

FoundBucket GetBucket(BucketMap& buckets, const BucketKey& key, const SensorKey& sensor, Duration timeout,
                      Duration distance, TimePoint now) {
  // An exact key wins even when that bucket already holds the sensor; Add then refuses the sample.
  if (auto exact = buckets.find(key); exact != buckets.end()) return {&exact->second, false};
  // The map orders the keys of one endpoint by time, earliest first.
  for (auto it = buckets.lower_bound(BucketKey{key.EndpointId, TimePoint::min()});
       it != buckets.end() && it->first.EndpointId == key.EndpointId; ++it) {
    if (it->second.Holds(sensor)) continue;
    // Example with a distance of 60 s: buckets at t and t+30 and a sensor-0 sample keyed t+50. The
    // t bucket holds sensor 0 and is skipped, and t+30 is 20 s away, so the sample joins it.
    if (WithinDistance(it->first.Timestamp, key.Timestamp, distance)) return {&it->second, false};
  }
  // No exact key exists at this point, so try_emplace always inserts here.
  auto [created, inserted] = buckets.try_emplace(key, key, timeout, now);
  return {&created->second, true};
}

}  // namespace tyvo::packer
