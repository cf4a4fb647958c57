// Schedule texts come from configuration files: any bytes must parse or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/utils/scheduler/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schedule = tyvo::scheduler::ParseSchedule(text);
  if (schedule.ok()) {
    (void)(*schedule)->Next(tyvo::SysTime(std::chrono::seconds(1700000000)));
  }
  return 0;
}
