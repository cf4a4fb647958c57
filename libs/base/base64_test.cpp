/*
 * Round-trips known byte and text pairs, then checks that non-canonical texts decode to nullopt.
 */
#include "libs/base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tyvo {
namespace {

TEST(Base64Test, CanonicalPaddedFormOnly) {
  const std::pair<std::string, std::string> pairs[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes);
  }
  // Why each is refused: a length that is not a multiple of four, three pads, nonzero bits under
  // padding, a line feed, "=" before data, nothing but pads, or padding inside a quad that is not
  // last.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v\n", "Zm=v", "====", "Zm8=Zm8="}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tyvo
