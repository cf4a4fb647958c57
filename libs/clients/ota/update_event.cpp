/*
 * Converts UpdateEvent to and from JSON. ToJson writes the six fields in a fixed key order, with
 * the time in RFC 3339 UTC and trailing fractional zeros trimmed. UpdateEventFromJson reads them
 * back, leaving absent or null fields at their defaults and refusing any field of the wrong type.
 */
#include "libs/clients/ota/update_event.h"

namespace tyvo::ota {

nlohmann::ordered_json ToJson(const UpdateEvent& event) {
  return {
      {"deviceId", event.DeviceId},
      {"deviceType", event.DeviceType},
      {"previousVersion", event.PreviousVersion},
      {"targetVersion", event.TargetVersion},
      {"success", event.Success},
      {"updatedAt", FormatRfc3339Utc(event.UpdatedAt, Fraction::kTrimmed)},
  };
}

Result<UpdateEvent> UpdateEventFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return Error("update event: not a JSON object");
  UpdateEvent event;
  const std::pair<const char*, std::string*> texts[] = {
      {"deviceId", &event.DeviceId},
      {"deviceType", &event.DeviceType},
      {"previousVersion", &event.PreviousVersion},
      {"targetVersion", &event.TargetVersion},
  };
  for (const auto& [key, field] : texts) {
    auto it = json.find(key);
    // Missing and null keys are skipped, so "{}" yields a default event rather than an error.
    if (it == json.end() || it->is_null()) continue;
    if (!it->is_string()) return Error(std::string("update event: ") + key + " is not a text");
    *field = it->get<std::string>();
  }
  if (auto it = json.find("success"); it != json.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error("update event: success is not a boolean");
    event.Success = it->get<bool>();
  }
  if (auto it = json.find("updatedAt"); it != json.end() && !it->is_null()) {
    if (!it->is_string()) return Error("update event: updatedAt is not a text");
    Result<Rfc3339Time> time = ParseRfc3339(it->get<std::string>());
    // A malformed time returns the parser's own error unchanged.
    if (!time.ok()) return time.error();
    // Only the parsed `time` member is kept.
    event.UpdatedAt = time->time;
  }
  return event;
}

}  // namespace tyvo::ota
