// Reads arbitrary bytes as the broker address of the options.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/clients/mqtt/broker_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto address = tyvo::mqtt::ParseBrokerUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  if (address.ok() && (address->host.empty() || address->port < 1 || address->port > 65535)) __builtin_trap();
  return 0;
}
