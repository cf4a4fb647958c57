/*
 * Checks Error's ok and failed states and Result's value or error, including value_or's fallback.
 */
#include "libs/base/error.h"

#include <gtest/gtest.h>

#include <string>

namespace tyvo {
namespace {

TEST(ErrorTest, OkAndFailedStates) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.String(), "<nil>");
  Error failed("disk full", 7);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.String(), "disk full");
  EXPECT_TRUE(failed.Is(7));
  // Is matches only failed errors, so kind 0 on an ok Error is still false.
  EXPECT_FALSE(ok.Is(0));
}

TEST(ResultTest, HoldsValueOrError) {
  Result<std::string> value(std::string("x"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "x");
  EXPECT_TRUE(value.error().ok());

  Result<std::string> failed(Error("bad"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "bad");
  EXPECT_EQ(failed.value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace tyvo
