/*
 * Checks that Random stays in [min, max), varies between close calls, and returns min for empty
 * ranges.
 */
#include "agent/utils/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace tyvo::utils {
namespace {

TEST(RandomTest, StaysInRangeAndSpreadsWithinOneSecond) {
  std::set<std::int64_t> seen;
  for (int n = 0; n < 200; ++n) {
    std::int64_t v = Random(10, 20);
    ASSERT_GE(v, 10);
    ASSERT_LT(v, 20);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 5u);  // calls in the same second no longer all agree
}

TEST(RandomTest, EmptyRangeGivesMin) {
  EXPECT_EQ(Random(5, 5), 5);
  EXPECT_EQ(Random(5, 3), 5);
  EXPECT_EQ(Random(7, 8), 7);
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The full int64 range has width 2^64-1, so offsets reach at most 2^64-2 and the result stays
  // below kMax.
  std::int64_t wide = Random(kMin, kMax);
  EXPECT_LT(wide, kMax);
}

}  // namespace
}  // namespace tyvo::utils
