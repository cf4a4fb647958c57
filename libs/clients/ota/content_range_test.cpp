/*
 * Checks the three accepted header forms and a set of near misses that must all be refused.
 */
#include "libs/clients/ota/content_range.h"

#include <gtest/gtest.h>

namespace tyvo::ota {
namespace {

TEST(ContentRangeTest, Forms) {
  std::optional<ContentRange> range = ParseContentRange("bytes 100-199/200");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 100);
  EXPECT_EQ(range->last, 199);
  EXPECT_EQ(range->total, 200);

  range = ParseContentRange("bytes 0-9/*");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 0);
  EXPECT_FALSE(range->total);

  range = ParseContentRange("bytes */42");
  ASSERT_TRUE(range);
  EXPECT_FALSE(range->first);
  EXPECT_EQ(range->total, 42);

  // Each case breaks one rule: a missing unit or slash, two stars, reversed or out-of-range
  // bounds, an empty first number, a hex prefix, trailing space, or too many digits.
  for (const char* bad : {"", "bytes", "bytes */*", "items 0-1/2", "bytes 5-4/10", "bytes 0-10/10", "bytes -1-2/3",
                          "bytes 1-2", "bytes 0x1-2/3", "bytes 1-2/3 ", "bytes 99999999999999999999-1/2"}) {
    EXPECT_FALSE(ParseContentRange(bad)) << bad;
  }
}

}  // namespace
}  // namespace tyvo::ota
