// Endpoint addresses come from configuration files written from the cloud's documents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/components/discovery/hardware_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tyvo::discovery::IsHardwareAddress(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
