// The emulated endpoint's settings file: any text gives settings or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/components/collector/acquisition/fs/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = tyvo::acquisition::fs::ParseSettings(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)settings;
  return 0;
}
