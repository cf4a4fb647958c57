/*
 * Checks that EscapeUrlText keeps unreserved characters and percent-encodes every other byte, "%"
 * and non-ASCII included, with empty text staying empty.
 */
#include "libs/clients/http/url_text.h"

#include <gtest/gtest.h>

namespace tyvo::http {
namespace {

TEST(UrlTextTest, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(EscapeUrlText("node-1.2_x~"), "node-1.2_x~");
  EXPECT_EQ(EscapeUrlText("a/b?c=d&e#f g"), "a%2Fb%3Fc%3Dd%26e%23f%20g");
  EXPECT_EQ(EscapeUrlText("1.0+rc"), "1.0%2Brc");
  EXPECT_EQ(EscapeUrlText("%\xff"), "%25%FF");
  EXPECT_EQ(EscapeUrlText(""), "");
}

}  // namespace
}  // namespace tyvo::http
