// The report of one update's outcome, sent to the OTA service and kept in storage until sent.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "libs/base/error.h"
#include "libs/base/rfc3339.h"

namespace tyvo::ota {

struct UpdateEvent {
  std::string DeviceId;    // the node id or an endpoint ID
  std::string DeviceType;  // "node" or "endpoint"
  std::string PreviousVersion;
  std::string TargetVersion;
  bool Success = false;
  SysTime UpdatedAt{};

  friend bool operator==(const UpdateEvent&, const UpdateEvent&) = default;
};

// {"deviceId", "deviceType", "previousVersion", "targetVersion", "success", "updatedAt"}, the
// time in RFC 3339 (UTC, "Z") with up to nine fractional digits.
nlohmann::ordered_json ToJson(const UpdateEvent& event);

// The record from its JSON form (stored reports are read back with it).
Result<UpdateEvent> UpdateEventFromJson(const nlohmann::json& json);

}  // namespace tyvo::ota
