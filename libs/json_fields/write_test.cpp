/*
 * Checks the writer against fixed expected texts for floats, both alone and inside documents,
 * against the library's own dump for indented documents that hold no floats, and for both
 * handlings of invalid UTF-8.
 */
#include "libs/json_fields/write.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tyvo::json {
namespace {

TEST(Write, FloatsInTheirShortestForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3600.0, "3600"},
      {-60.0, "-60"},
      {0.0, "0"},
      {-0.0, "-0"},
      {23.5, "23.5"},
      {0.1, "0.1"},
      {1e6, "1000000"},
      {1.5e-6, "0.0000015"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1e18, "1000000000000000000"},
      {1152921504606846976.0, "1152921504606847000"},  // 2^60: its shortest digits, not its exact ones
      {123456789012345678.0, "123456789012345680"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-123.456, "-123.456"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.25e300, "1.25e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case runs through both JSON types and through StrictText, which must succeed here
    // because no case holds a text.
    EXPECT_EQ(Text(nlohmann::json(c.value)), c.text);
    EXPECT_EQ(Text(nlohmann::ordered_json(c.value)), c.text);
    EXPECT_EQ(*StrictText(nlohmann::json(c.value)), c.text);
  }
  // Inside documents too, integers and the rest as the library writes them.
  EXPECT_EQ(Text(nlohmann::ordered_json::parse(
                R"({"z":[1.0,{"b":"\u00e9","t":1e-7}],"a":null,"i":-3,"u":18446744073709551615})")),
            "{\"z\":[1,{\"b\":\"\xc3\xa9\",\"t\":1e-7}],\"a\":null,\"i\":-3,\"u\":18446744073709551615}");
  // nlohmann::json sorts its keys, so "a" comes first, and its float 0.0 is written as "0".
  EXPECT_EQ(Text(nlohmann::json::parse(R"({"z":0.0,"a":true})")), R"({"a":true,"z":0})");
}

TEST(Write, IndentedLikeTheLibraryButForFloats) {
  const auto document = nlohmann::ordered_json::parse(
      R"({"list":[{"a":"x","b":[]},{"c":{}}],"empty":{},"n":null,"deep":{"deeper":[true,[false]]}})");
  // This document has no floats, so each indent must match the library's dump byte for byte.
  for (int indent : {0, 1, 4}) {
    SCOPED_TRACE(indent);
    EXPECT_EQ(Text(document, indent), document.dump(indent));
    EXPECT_EQ(*StrictText(document, indent), document.dump(indent));
  }
  EXPECT_EQ(Text(document), document.dump());
  // With indent 1, the float 25.0 that dump would write as 25.0 becomes "25", one space per level.
  EXPECT_EQ(Text(nlohmann::ordered_json::parse(R"([{"t":25.0}])"), 1), "[\n {\n  \"t\": 25\n }\n]");
}

TEST(Write, TextsThatAreNotUtf8) {
  // "\xff" is never valid UTF-8 and "k\xc3" ends inside a two-byte sequence; one is a value, the
  // other a key.
  const nlohmann::ordered_json value = {{"b", 1}, {"a", "\xff"}, {"k\xc3", {"ok"}}};
  // Each bad byte becomes EF BF BD, the UTF-8 form of U+FFFD, and the members keep their order b,
  // a, k.
  EXPECT_EQ(Text(value), "{\"b\":1,\"a\":\"\xEF\xBF\xBD\",\"k\xEF\xBF\xBD\":[\"ok\"]}");
  Result<std::string> strict = StrictText(value);
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().message().find("invalid UTF-8 byte"), std::string::npos) << strict.error().message();
  // A bad key alone is enough for the strict form to fail.
  EXPECT_FALSE(StrictText(nlohmann::json{{"k\xc3", 1}}).ok());
}

}  // namespace
}  // namespace tyvo::json
