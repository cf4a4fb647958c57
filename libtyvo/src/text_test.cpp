/*
 * Checks both text conversions: the char-code re-encoding against one fixed byte sequence, and the
 * UTF-8 check against a table of accepted and rejected inputs.
 */
#include "libtyvo/src/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace tyvo::text {
namespace {

TEST(Text, CharCodesBecomeUtf8) {
  // The zero byte vanishes, 0x7F stays one byte, and 0xE9 and 0xFF each become two.
  const std::vector<uint8_t> data = {0x41, 0x00, 0xE9, 0x7F, 0xFF};
  EXPECT_EQ(from_char_codes(data), "A\xC3\xA9\x7F\xC3\xBF");
}

TEST(Text, OnlyWellFormedUtf8IsText) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
  };
  // Each rejected case is named for the rule it breaks.
  const Case cases[] = {
      {"ascii", {'r', '3'}, true},
      {"two, three and four bytes", {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, true},
      {"bad continuation", {0xC3, 0x28}, false},
      {"cut short", {0xE2, 0x82}, false},
      {"overlong slash", {0xC0, 0xAF}, false},
      {"overlong three bytes", {0xE0, 0x80, 0xAF}, false},
      {"surrogate", {0xED, 0xA0, 0x80}, false},
      {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
      {"lone continuation", {0x80}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_utf8(c.bytes).has_value(), c.valid);
  }
}

}  // namespace
}  // namespace tyvo::text
