/*
 * Converts device configurations to and from JSON. Reading fills a scratch record, and the
 * caller's record is replaced only when the whole object reads without error.
 */
#include "agent/components/configurator/models/device_config_json.h"

#include "libs/json_fields/json_fields.h"

namespace tyvo::configurator::models {

nlohmann::ordered_json ToJson(const DeviceConfig& config) { return json::ToJson(config); }

Error FromJson(const nlohmann::json& json, DeviceConfig& config) {
  DeviceConfig read;
  Error error = json::Read(json, "deviceConfig", read);
  if (error.ok()) config = std::move(read);
  return error;
}

}  // namespace tyvo::configurator::models
