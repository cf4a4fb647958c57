#include "libs/base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace tyvo {
namespace {

TEST(QuoteTest, EscapesControlBytesAndKeepsOtherBytes) {
  EXPECT_EQ(Quote(std::string("\x01\t\\", 3)), "\"\\x01\\t\\\\\"");
  EXPECT_EQ(Quote("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(Quote("µs"), "\"µs\"");
}

// Whatever the bytes, the escaped text holds no byte that a terminal or a line reader acts on.
TEST(QuoteTest, EscapedTextIsOneInertLine) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"plain text, \"quotes\" and \\ stay", "plain text, \"quotes\" and \\ stay"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"\a\b\f\v", "\\a\\b\\f\\v"},
      {"grüße 温度 🌡", "grüße 温度 🌡"},  // printable UTF-8 as it is
      {"c1 \xc2\x9b"
       "2J next\xc2\x85",
       "c1 \\u009b2J next\\u0085"},  // 8-bit CSI and NEL
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      {"bad \x9b \xff \xc3 \xe2\x80 \xed\xa0\x80 \xc0\xaf",
       "bad \\x9b \\xff \\xc3 \\xe2\\x80 \\xed\\xa0\\x80 \\xc0\\xaf"},
      {"cut \xf0\x9f\x8c", "cut \\xf0\\x9f\\x8c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.text), c.want) << c.text;
  EXPECT_EQ(Quote("\x1b\"\\\xc2\x9b"), "\"\\x1b\\\"\\\\\\u009b\"");
}

}  // namespace
}  // namespace tyvo
