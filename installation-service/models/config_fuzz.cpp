// The installation configuration from arbitrary request bodies: decoding and validation never
// fail badly, and a decoded configuration written as JSON decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installation-service/models/config.h"
#include "libs/json_fields/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tyvo::installation::Config;
  using tyvo::installation::Json;
  tyvo::Result<Json> json = tyvo::json::Parse<Json>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json.ok()) return 0;
  tyvo::Result<Config> config = Config::Decode(*json);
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
