// The records the event-tracking service takes: one device event, or one of three records of
// multi-endpoint statistics.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/base/error.h"
#include "libs/base/rfc3339.h"

namespace tyvo::tracking {

struct TrackingEvent {
  std::int64_t id = 0;  // never written
  std::string Category;
  std::string DeviceId;
  SysTime EventTime{};
  std::string Label;
  double Value = 0;
  std::string HWRevision;
  std::string FWVersion;
  std::int32_t Uptime = 0;
};

struct BackoffSleepEvent {
  std::int64_t BackoffSleep = 0;
  std::int64_t EpSlots = 0;
  std::int64_t FreeSleep = 0;
};

struct EPConsumedEvent {
  std::int64_t BackoffSleep = 0;
  std::int64_t EpSlots = 0;
  std::int64_t FreeSleep = 0;
  std::int64_t ConsumptionLength = 0;
};

struct SamplePackageEvent {
  std::int64_t BackoffSleep = 0;
  std::int64_t EpSlots = 0;
  std::int64_t FreeSleep = 0;
  std::int64_t EpCount = 0;
};

// The JSON forms, keys in the order the service documents, to be written with json::Text
// (libs/json_fields/write.h), which writes a whole value without a fraction ("3", not "3.0").
// A device event whose value is not a finite number cannot be written. (Every SysTime lies
// within the years 0 to 9999.)
Result<nlohmann::ordered_json> ToJson(const TrackingEvent& event);
nlohmann::ordered_json ToJson(const BackoffSleepEvent& event);
nlohmann::ordered_json ToJson(const EPConsumedEvent& event);
nlohmann::ordered_json ToJson(const SamplePackageEvent& event);

}  // namespace tyvo::tracking
