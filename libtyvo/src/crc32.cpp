#include "libtyvo/src/crc32.h"

#include <array>

namespace tyvo::crc32 {

uint32_t compute(std::span<const uint8_t> data, uint32_t polynomial) {
  // Slicing by eight: table k gives the register's share of a byte followed by k zero bytes,
  // so eight bytes cost eight look-ups and no dependency from one byte to the next.
  std::array<std::array<uint32_t, 256>, 8> table;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t entry = i;
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) ? (entry >> 1) ^ polynomial : entry >> 1;
    table[0][i] = entry;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < table.size(); ++k) table[k][i] = table[0][table[k - 1][i] & 0xFF] ^ (table[k - 1][i] >> 8);
  }
  uint32_t reg = 0xFFFFFFFF;
  size_t at = 0;
  for (; at + 8 <= data.size(); at += 8) {
    const uint32_t low = reg ^ (uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                                uint32_t{data[at + 3]} << 24);
    reg = table[7][low & 0xFF] ^ table[6][(low >> 8) & 0xFF] ^ table[5][(low >> 16) & 0xFF] ^ table[4][low >> 24] ^
          table[3][data[at + 4]] ^ table[2][data[at + 5]] ^ table[1][data[at + 6]] ^ table[0][data[at + 7]];
  }
  for (; at < data.size(); ++at) reg = table[0][(reg ^ data[at]) & 0xFF] ^ (reg >> 8);
  return reg ^ 0xFFFFFFFF;
}

}  // namespace tyvo::crc32
