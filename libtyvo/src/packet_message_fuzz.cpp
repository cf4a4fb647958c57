// Message parsing of arbitrary payloads; a parsed request serializes and parses back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "libtyvo/src/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tyvo::packet::Qomb;
  const Qomb message = Qomb::from(std::span<const uint8_t>(data, size));
  for (uint8_t k = 0; k < 40; ++k) (void)message.get_param(k);
  if (message.data.size() != (message.data_ctrl != 0 ? message.data_length.val : 0)) std::abort();
  const Qomb again = Qomb::from(message.get_payload());
  if (again.opcode.val != message.opcode.val) std::abort();
  return 0;
}
