// Feeds arbitrary bytes to what reads the OTA service's answers: the Content-Range header and
// the JSON of an update report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/clients/ota/content_range.h"
#include "libs/clients/ota/update_event.h"
#include "libs/clients/service/service_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tyvo::ota::ParseContentRange(text);
  tyvo::Result<nlohmann::json> json = tyvo::service::ParseJsonAnswer(text);
  if (json.ok()) (void)tyvo::ota::UpdateEventFromJson(*json);
  return 0;
}
