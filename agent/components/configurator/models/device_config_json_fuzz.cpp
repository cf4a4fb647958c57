// Device configurations arrive from the cloud inside the remote configuration document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/components/configurator/models/device_config_json.h"
#include "libs/json_fields/parse.h"

// Bytes that do not parse as JSON end the run at once. Only a record that reads without error goes
// on to validation and serialization.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tyvo::Result<nlohmann::json> json = tyvo::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json.ok()) return 0;
  tyvo::configurator::models::DeviceConfig config;
  // The results of Validate and dump are thrown away. The run only exercises both calls on every
  // record that reads.
  if (tyvo::configurator::models::FromJson(*json, config).ok()) {
    (void)tyvo::configurator::models::Validate(std::optional(config));
    (void)tyvo::configurator::models::ToJson(config).dump();
  }
  return 0;
}
