// CRC-32 with a polynomial chosen at run time: reflected form (the polynomial is given bit-
// reversed), register starting at all ones, result inverted. With 0xEDB88320 it is the
// IEEE 802.3 CRC-32.
#pragma once

#include <cstdint>
#include <span>

namespace tyvo::crc32 {

inline constexpr uint32_t kIeeePolynomial = 0xEDB88320;

uint32_t compute(std::span<const uint8_t> data, uint32_t polynomial);

}  // namespace tyvo::crc32
