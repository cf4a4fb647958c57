/*
 * Tests json::Parse for both value types. The depth limit counts only open objects and arrays,
 * ignores brackets inside strings and refuses even huge nesting with its own message. Strict
 * parsing refuses trailing text and NUL bytes with a "parse error" message, while first_value_only
 * stops after the first value.
 */
#include "libs/json_fields/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/base/quote.h"

namespace tyvo::json {
namespace {

std::string Nested(std::size_t levels, const std::string& inner = "1") {
  std::string text;
  // Levels alternate: even ones open an array and odd ones an object member "k", so Nested(3) is
  // [{"k":[1]}].
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (std::size_t i = levels; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
  return text;
}

TEST(Parse, RefusesDocumentsNestedPastTheLimit) {
  // A single JSON string holding bracket characters, which must not count towards the depth.
  const std::string deep_text = "\"" + std::string(1000, '[') + std::string(1000, '{') + "\"";
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"scalar", "7", true},
      {"64 levels", Nested(64), true},
      {"65 levels", Nested(65), false},
      {"64 levels, empty innermost", Nested(63, "[]"), true},
      {"65 levels, empty innermost", Nested(64, "{}"), false},
      {"64 levels after a deep sibling closed", "[" + Nested(63) + "," + Nested(63) + "]", true},
      {"brackets inside texts do not nest", Nested(64, deep_text), true},
      {"escaped quotes do not end a text", Nested(64, R"("\"[[[[")"), true},
      {"80000 levels", std::string(80000, '['), false},
      {"80000 levels of members", "{\"x\":" + std::string(80000, '[') + std::string(80000, ']') + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<nlohmann::json> plain = Parse(c.text);
    Result<nlohmann::ordered_json> ordered = Parse<nlohmann::ordered_json>(c.text);
    EXPECT_EQ(plain.ok(), c.accepted) << plain.error().message();
    EXPECT_EQ(ordered.ok(), c.accepted);
    if (c.accepted) {
      // An accepted document must give the same value as the library's own parser, which has no
      // depth limit.
      EXPECT_EQ(plain->dump(), nlohmann::json::parse(c.text).dump());
    } else {
      EXPECT_EQ(plain.error().message(), "JSON nested deeper than 64 levels");
    }
  }
  // With max_depth 3, three levels pass and the fourth opening fails.
  EXPECT_TRUE(Parse(Nested(3), {.max_depth = 3}).ok());
  EXPECT_FALSE(Parse(Nested(4), {.max_depth = 3}).ok());
}

TEST(Parse, TrailingTextAndSyntaxErrors) {
  EXPECT_EQ(Parse<nlohmann::ordered_json>(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(Parse(" [1] \n")->dump(), "[1]");
  Error trailing = Parse("{} x").error();
  EXPECT_NE(trailing.message().find("parse error"), std::string::npos) << trailing.message();
  // The first value alone: what follows it is not read, however deep.
  EXPECT_EQ(Parse("{\"a\":1}garbage", {.first_value_only = true})->dump(), R"({"a":1})");
  // The 80000 unmatched '[' after "{}" are never read when only the first value counts, so neither
  // the depth nor the syntax is checked there.
  EXPECT_TRUE(Parse("{}" + std::string(80000, '['), {.first_value_only = true}).ok());
  const std::string nul(1, '\0');
  // Each text fails in strict mode with a message holding "parse error", whether it comes from the
  // NUL check or from the parser, including NULs inside an array or a string and NULs after a
  // value.
  for (const std::string& broken :
       {std::string(), std::string("{"), std::string(R"({"a":})"), std::string("[1,]"), std::string("nul"),
        R"({"a":1})" + nul + " junk", R"({"a":1})" + nul, nul, "[1" + nul + "]", "\"a" + nul + "\""}) {
    SCOPED_TRACE(Quote(broken));
    Result<nlohmann::json> parsed = Parse(broken);
    Result<nlohmann::ordered_json> ordered = Parse<nlohmann::ordered_json>(broken);
    ASSERT_FALSE(parsed.ok()) << parsed->dump();
    EXPECT_FALSE(ordered.ok());
    EXPECT_NE(parsed.error().message().find("parse error"), std::string::npos) << parsed.error().message();
  }
  // What follows the first value is not looked at, a NUL byte included.
  EXPECT_EQ(Parse(R"({"a":1})" + nul + " junk", {.first_value_only = true})->dump(), R"({"a":1})");
}

}  // namespace
}  // namespace tyvo::json
