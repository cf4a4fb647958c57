// Fuzz target: the dispatcher's device-configuration answer through the tunnel gate's decoder
// and the record's operations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tunnelgate/configuration_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tyvo::tunnelgate;
  auto decoded = DecodeConfigurationData(std::string_view(reinterpret_cast<const char*>(data), size));
  if (decoded.ok()) {
    decoded->ValidateEndpointNumberUniqueness();
    decoded->GetEndpointDeviceConfigMap();
    (void)decoded->Equals(*decoded);
  }
  return 0;
}
