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
      {"plain text and \"quotes\" stay", "plain text and \"quotes\" stay"},
      // A backslash doubles, so a typed escape never reads as the byte it names.
      {"typed \\x1b[2J and \\n, real \x1b", "typed \\\\x1b[2J and \\\\n, real \\x1b"},
      {"C:\\tmp\\", "C:\\\\tmp\\\\"},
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
      // Characters that show nothing, or change how the rest shows: format characters, spaces
      // other than the ASCII space, private use and unassigned code points.
      {"file\u202egnp.exe", "file\\u202egnp.exe"},  // right-to-left override
      {"zero\u200bwidth", "zero\\u200bwidth"},
      {"\ufeffbom", "\\ufeffbom"},
      {"no\u00a0break", "no\\u00a0break"},
      {"soft\u00adhyphen", "soft\\u00adhyphen"},
      {"wide\u3000space", "wide\\u3000space"},
      {"\U0001F469\u200d\U0001F4BB", "\U0001F469\\u200d\U0001F4BB"},  // the joiner only
      {"tag\U000E0041", "tag\\U000e0041"},
      {"private\ue000 \U000F0000", "private\\ue000 \\U000f0000"},
      {"unassigned\u0378 \U0010FFFF", "unassigned\\u0378 \\U0010ffff"},
      {"marks stay: e\u0301 \u0915\u093f", "marks stay: e\u0301 \u0915\u093f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escaped(c.text), c.want) << c.text;
  EXPECT_NE(Escaped("\\x1b"), Escaped("\x1b"));
  EXPECT_NE(Escaped("\\u202e"), Escaped("\u202e"));
  EXPECT_EQ(Quote("\x1b\"\\\xc2\x9b"), "\"\\x1b\\\"\\\\\\u009b\"");
}

}  // namespace
}  // namespace tyvo
