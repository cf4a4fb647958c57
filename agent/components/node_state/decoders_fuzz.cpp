// Feeds outside bytes to the decoders of stored endpoint records and of the network-information
// program's output.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/components/node_state/endpoint_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tyvo::node_state::DecodeEndpointState(text);
  (void)tyvo::node_state::DecodePlatformData(text);
  return 0;
}
