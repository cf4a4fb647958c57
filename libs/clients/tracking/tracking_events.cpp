/*
 * Turns the tracking records into nlohmann::ordered_json, so the keys keep the order in which they
 * are inserted. The three statistics records share their first three keys through CommonStats and
 * then append one key of their own. Only the device event can fail, because its double value may
 * be NaN or infinite.
 */
#include "libs/clients/tracking/tracking_events.h"

#include <cmath>

#include "libs/base/text.h"

namespace tyvo::tracking {

namespace {

nlohmann::ordered_json CommonStats(std::int64_t backoff_sleep, std::int64_t ep_slots, std::int64_t free_sleep) {
  return {{"backoffSleep", backoff_sleep}, {"epSlots", ep_slots}, {"freeSleep", free_sleep}};
}

}  // namespace

Result<nlohmann::ordered_json> ToJson(const TrackingEvent& event) {
  // Checked before anything is built, so a failing event yields only the error and no body.
  if (!std::isfinite(event.Value)) return Error(Format("json: unsupported value: %v", event.Value));
  // id is not among the keys, and "Uptime" keeps its capital U; the client test pins this exact
  // key list.
  return nlohmann::ordered_json{
      {"category", event.Category},
      {"deviceId", event.DeviceId},
      {"eventTime", FormatRfc3339Utc(event.EventTime, Fraction::kTrimmed)},
      {"label", event.Label},
      {"value", event.Value},
      {"hwRevision", event.HWRevision},
      {"fwVersion", event.FWVersion},
      {"Uptime", event.Uptime},
  };
}

nlohmann::ordered_json ToJson(const BackoffSleepEvent& event) {
  return CommonStats(event.BackoffSleep, event.EpSlots, event.FreeSleep);
}

nlohmann::ordered_json ToJson(const EPConsumedEvent& event) {
  nlohmann::ordered_json json = CommonStats(event.BackoffSleep, event.EpSlots, event.FreeSleep);
  // Assigning a new key appends it after the common three, e.g.
  // {"backoffSleep":1,"epSlots":2,"freeSleep":3,"consumptionLength":4}.
  json["consumptionLength"] = event.ConsumptionLength;
  return json;
}

nlohmann::ordered_json ToJson(const SamplePackageEvent& event) {
  nlohmann::ordered_json json = CommonStats(event.BackoffSleep, event.EpSlots, event.FreeSleep);
  json["epCount"] = event.EpCount;
  return json;
}

}  // namespace tyvo::tracking
