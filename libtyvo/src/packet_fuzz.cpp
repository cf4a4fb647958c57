// Frame finding and message parsing over arbitrary received bytes, cut as the engine cuts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "libtyvo/src/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tyvo::packet::Packet;
  using tyvo::packet::Qomb;
  std::span<const uint8_t> rest(data, size);
  for (;;) {
    const auto found = Packet::from_bytes(rest);
    if (found.skip > rest.size()) std::abort();
    rest = rest.subspan(found.skip);
    if (found.packet) {
      if (found.packet->size() > rest.size()) std::abort();
      rest = rest.subspan(found.packet->size());
      const Qomb message = Qomb::from(found.packet->payload);
      (void)message.get_payload();
    } else if (found.skip == 0) {
      break;
    }
  }
  return 0;
}
