// Feeds arbitrary bytes to the package manifest decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/components/updater/package_check.h"

// Any bytes go in and the result is always 0; the sha256 text check runs only on a decoded
// manifest, so both decoders are reached.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = tyvo::updater::ParseManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (manifest.ok()) (void)tyvo::updater::IsSha256Text(manifest->Sha256sum);
  return 0;
}
