/*
 * Checks the slicing-by-eight compute against known check values and against bitwise, which runs
 * the same reflected algorithm one bit at a time: start at all ones, shift right per bit, invert
 * at the end. The second test covers every length from 0 to 80 at each of eight start offsets.
 * That exercises each split between the eight-byte loop and the byte-at-a-time tail.
 */
#include "libtyvo/src/crc32.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tyvo::crc32 {
namespace {

// Views the text's characters as bytes without copying, so the span is valid only while the viewed
// text is.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, KnownCheckValues) {
  struct Case {
    const char* name;
    uint32_t polynomial;
    std::string_view data;
    uint32_t expected;
  };
  // The empty case expects 0 because the all-ones start, with no bytes, is inverted at the end to
  // 0.
  const Case cases[] = {
      {"IEEE 802.3", kIeeePolynomial, "123456789", 0xCBF43926},
      {"Castagnoli", 0x82F63B78, "123456789", 0xE3069283},
      {"empty data", kIeeePolynomial, "", 0x00000000},
      {"IEEE, pangram", kIeeePolynomial, "The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute(bytes_of(c.data), c.polynomial), c.expected);
  }
}

// The definition itself, one bit at a time.
uint32_t bitwise(std::span<const uint8_t> data, uint32_t polynomial) {
  uint32_t reg = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    // The byte goes into the register's low end because the reflected form shifts right.
    reg ^= byte;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ polynomial : reg >> 1;
  }
  return ~reg;
}

TEST(Crc32, EveryLengthAndAlignmentAgreesWithTheBitwiseDefinition) {
  std::vector<uint8_t> data(80);
  // The fill differs from byte to byte (11, 48, 85, ...), so a table slice applied to the wrong
  // byte changes the result.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (uint32_t polynomial : {kIeeePolynomial, 0x82F63B78u, 0xA001u}) {
    // Offsets 0 to 7 move the start against the eight-byte blocks, and lengths run to the buffer's
    // end: offset 3 gives lengths 0 to 77.
    for (size_t offset = 0; offset < 8; ++offset) {
      for (size_t length = 0; offset + length <= data.size(); ++length) {
        const std::span<const uint8_t> part(data.data() + offset, length);
        ASSERT_EQ(compute(part, polynomial), bitwise(part, polynomial)) << polynomial << " " << offset << " " << length;
      }
    }
  }
}

}  // namespace
}  // namespace tyvo::crc32
