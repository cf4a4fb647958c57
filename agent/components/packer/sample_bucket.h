// Sample buckets: the samples of one endpoint taken close together in time, at most one per
// sensor. A bucket is complete when it holds a sample of every sensor its endpoint lists, and
// expired when no sample joined it for its time-out.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "agent/components/packer/keys.h"
#include "libs/base/duration.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::packer {

class SampleBucket {
 public:
  SampleBucket(const BucketKey& key, Duration timeout, TimePoint now);
  // A bucket as it was saved.
  SampleBucket(const BucketKey& key, Duration timeout, TimePoint expiration, std::map<SensorKey, HeldSample> samples);

  // Strictly after the expiration time.
  bool Expired(TimePoint now) const { return now > expiration_; }
  // False (and the sample is not taken) when the bucket already holds its sensor. A taken
  // sample moves the expiration to now plus the time-out, even in an expired bucket.
  bool Add(HeldSample sample, TimePoint now);
  bool Holds(const SensorKey& sensor) const { return samples_.count(sensor) > 0; }
  // Whether the bucket holds as many samples as its endpoint information lists sensors.
  bool Complete() const;

  // In sensor order.
  const std::map<SensorKey, HeldSample>& Samples() const { return samples_; }
  Duration Timeout() const { return timeout_; }
  TimePoint ExpirationTime() const { return expiration_; }

 private:
  std::map<SensorKey, HeldSample> samples_;
  Duration timeout_;
  TimePoint expiration_;
  logging::Logger log_;
};

using BucketMap = std::map<BucketKey, SampleBucket>;

// The bucket a sample of `sensor` with the key `key` goes to: the bucket of exactly that key;
// else the earliest bucket of the same endpoint that lacks the sensor and whose key time is
// at most `distance` away; else a new bucket under `key`.
struct FoundBucket {
  SampleBucket* bucket;
  bool created;  // the bucket is new
};
FoundBucket GetBucket(BucketMap& buckets, const BucketKey& key, const SensorKey& sensor, Duration timeout,
                      Duration distance, TimePoint now);

}  // namespace tyvo::packer
