#include "libtyvo/src/crc32.h"

#include <array>

namespace tyvo::crc32 {

uint32_t compute(std::span<const uint8_t> data, uint32_t polynomial) {
  std::array<uint32_t, 256> table;
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t entry = i;
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) ? (entry >> 1) ^ polynomial : entry >> 1;
    table[i] = entry;
  }
  uint32_t reg = 0xFFFFFFFF;
  for (uint8_t byte : data) reg = table[(reg ^ byte) & 0xFF] ^ (reg >> 8);
  return reg ^ 0xFFFFFFFF;
}

}  // namespace tyvo::crc32
