// Device configurations arrive from the cloud inside the remote configuration document.
#include <cstddef>
#include <cstdint>

#include "agent/components/configurator/models/device_config_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  tyvo::configurator::models::DeviceConfig config;
  if (tyvo::configurator::models::FromJson(json, config).ok()) {
    (void)tyvo::configurator::models::Validate(std::optional(config));
    (void)tyvo::configurator::models::ToJson(config).dump();
  }
  return 0;
}
