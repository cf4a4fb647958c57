/*
 * Implements the packer's key helpers: log text for times, addition clamped at the ends of the
 * range, and the text forms and sensor key of samples.
 */
#include "agent/components/packer/keys.h"

#include "libs/base/text.h"

namespace tyvo::packer {

std::string TimeText(TimePoint t) { return timestamp::Timestamp(t).String(); }

TimePoint Later(TimePoint t, Duration d) {
  Duration::rep sum = 0;
  // If the raw counts overflow, the sign of d picks the end: a time near the maximum plus a 2 h
  // grace gives TimePoint::max, not a wrapped early time.
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum)) {
    return d.count() > 0 ? TimePoint::max() : TimePoint::min();
  }
  return TimePoint(Duration(sum));
}

TimePoint SampleTime(const acquisition::Sample& sample) { return sample.Time.Time(); }

std::string BucketKey::String() const {
  return Format("{EndpointId:%s Timestamp:%s}", EndpointId, TimeText(Timestamp));
}

std::string SensorKey::String() const { return Format("{SensorNum:%d SensorType:%d}", SensorNum, SensorType); }

SensorKey SensorKeyOf(const acquisition::Sample& sample) { return SensorKey{sample.Sensor, sample.Type.code}; }

}  // namespace tyvo::packer
