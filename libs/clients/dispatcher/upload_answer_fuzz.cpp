// Feeds arbitrary bytes to the reader of the dispatcher's upload answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/clients/dispatcher/dispatcher_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tyvo::dispatcher::DecodeUploadUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
