#include "agent/utils/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace tyvo::utils {
namespace {

// std::string, literals and std::string_view all convert to string_view; one part gets no dot and
// none give the empty key.
TEST(KeysTest, JoinsWithDots) {
  EXPECT_EQ(K("clients", "iot_mqtt"), "clients.iot_mqtt");
  EXPECT_EQ(K(std::string("a"), "b", std::string_view("c")), "a.b.c");
  EXPECT_EQ(K("single"), "single");
  EXPECT_EQ(K(), "");
}

}  // namespace
}  // namespace tyvo::utils
