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

}  // namespace
}  // namespace tyvo
