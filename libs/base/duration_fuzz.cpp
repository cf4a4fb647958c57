// Feeds arbitrary bytes to the duration parser; a parsed value must print and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tyvo::Result<tyvo::Duration> parsed = tyvo::ParseDuration(text);
  if (parsed.ok()) {
    tyvo::Result<tyvo::Duration> again = tyvo::ParseDuration(tyvo::FormatDuration(*parsed));
    if (!again.ok() || *again != *parsed) std::abort();
  }
  return 0;
}
