// The installation configuration from arbitrary request bodies: decoding and validation never
// fail badly, and a decoded configuration written as JSON decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installation-service/models/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tyvo::installation::Config;
  using tyvo::installation::Json;
  Json json = Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  tyvo::Result<Config> config = Config::Decode(json);
  if (!config.ok()) return 0;
  (void)config->Validate();
  (void)config->String();
  std::string text = config->Encode().dump(-1, ' ', false, Json::error_handler_t::replace);
  tyvo::Result<Config> again = Config::Decode(Json::parse(text));
  if (!again.ok()) std::abort();
  // Texts that are not UTF-8 are written with replacement characters, so compare only the rest.
  if (text == config->Encode().dump() && !(*again == *config)) std::abort();
  return 0;
}
