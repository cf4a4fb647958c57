// Sample header parsing: the first two bytes pick the layout version, the rest is the data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "libtyvo/src/sample_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyvo::sample_info;
  if (size < 2) return 0;
  const uint16_t version = static_cast<uint16_t>(data[0] | data[1] << 8);
  std::span<const uint8_t> rest(data + 2, size - 2);
  std::array<SampleInfo, kMaxSlots> slots{};
  size_t count = 0;
  // Consecutive 28-byte windows as the headers of consecutive slots.
  while (count < slots.size() && !rest.empty()) {
    const auto parsed = parse(rest.first(std::min<size_t>(rest.size(), 28)), version);
    if (parsed.fit != HeaderFit::TooShort) slots[count] = parsed.info;
    ++count;
    rest = rest.subspan(std::min<size_t>(rest.size(), 28));
  }
  for (bool newest : {true, false}) {
    const auto best = get_best_sample_index(std::span(slots).first(count), newest);
    if (best && (*best >= count || slots[*best].size == 0)) std::abort();
  }
  return 0;
}
