#include "libtyvo/src/crc32.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tyvo::crc32 {
namespace {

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

}  // namespace
}  // namespace tyvo::crc32
