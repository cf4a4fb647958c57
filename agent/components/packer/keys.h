// The names the packer files its samples under: a bucket by its endpoint and opening time, a
// sample within a bucket by its sensor, and a held sample by its key in storage.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/components/collector/acquisition/common/sample_wrapper.h"
#include "libs/base/duration.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::packer {

using TimePoint = timestamp::Timestamp::TimePoint;

// A point in time as the logs print it ("2006-01-02 15:04:05.5 +0000 UTC").
std::string TimeText(TimePoint t);
// t + d, held at the ends of the time range instead of overflowing.
TimePoint Later(TimePoint t, Duration d);
// The sample's own time as a point in time.
TimePoint SampleTime(const acquisition::Sample& sample);

// The endpoint and the time of the sample that opened a bucket.
struct BucketKey {
  std::string EndpointId;
  TimePoint Timestamp;

  // "{EndpointId:%s Timestamp:%v}"
  std::string String() const;
  friend auto operator<=>(const BucketKey&, const BucketKey&) = default;
};

struct SensorKey {
  int SensorNum = 0;
  std::uint8_t SensorType = 0;

  // "{SensorNum:%d SensorType:%d}"
  std::string String() const;
  friend auto operator<=>(const SensorKey&, const SensorKey&) = default;
};

SensorKey SensorKeyOf(const acquisition::Sample& sample);

// A sample the packer holds: stored under `storage_key` in bucket "packer" before it was
// accepted, and deleted there only once its package is queued (or it is dropped).
struct HeldSample {
  std::string storage_key;
  std::shared_ptr<const acquisition::SampleWrapper> wrapper;

  const acquisition::Sample& sample() const { return *wrapper->Sample; }
};

}  // namespace tyvo::packer
