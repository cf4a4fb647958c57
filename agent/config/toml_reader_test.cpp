/*
 * Tests ParseToml and ReadTomlFile with texts and files that each exercise one rule: lower-cased
 * keys and converted kinds, error texts with source and position, the nesting bound reached by
 * each kind of nesting, text inside strings and comments not counted as nesting, and the size
 * bound.
 */
#include "agent/config/toml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tyvo::config {
namespace {

TEST(TomlReaderTest, ReadsNestedTablesWithLowerCaseKeys) {
  auto table = ParseToml(R"(
title = "x"
[Driver.BLE]
Max_Connections = 5
when = 2024-01-02T03:04:05Z
ratio = 0.5
list = [1, "two"]
)",
                         "a.conf");
  ASSERT_TRUE(table.ok()) << table.error().message();
  // Both parts of [Driver.BLE] were lowered, so the lookups use driver and ble.
  const auto& ble = std::get<Value::Table>(std::get<Value::Table>(table->at("driver").data).at("ble").data);
  EXPECT_EQ(ble.at("max_connections"), Value(5));
  EXPECT_EQ(ble.at("when"), Value("2024-01-02T03:04:05Z"));
  EXPECT_EQ(ble.at("ratio"), Value(0.5));
  EXPECT_EQ(ble.at("list"), Value(Value::Array{1, "two"}));
}

TEST(TomlReaderTest, ErrorsNameTheSourceAndPosition) {
  auto table = ParseToml("a = 1\nb = = 2\n", "/etc/node.cfg");
  ASSERT_FALSE(table.ok());
  EXPECT_TRUE(table.error().message().starts_with("/etc/node.cfg:2:5: ")) << table.error().message();
}

TEST(TomlReaderTest, TableHeaderWithoutKeyIsAnError) {
  using namespace std::string_view_literals;
  // None of these headers has a key; the third holds a NUL byte, which the sv literal keeps as
  // part of the text.
  for (std::string_view text : {"[=]\n"sv, "[[ !]]\n"sv, "[\0]\n"sv}) {
    auto table = ParseToml(text, "h.toml");
    ASSERT_FALSE(table.ok()) << text;
    EXPECT_TRUE(table.error().message().starts_with("h.toml:1:")) << table.error().message();
  }
}

TEST(TomlReaderTest, NonAsciiOutsideStringsIsAnError) {
  // Non-ASCII characters are refused in a bare key, after a value, and after a backslash inside a
  // multi-line string, but they are accepted inside a string and in a comment.
  for (const char* text : {"a \u00e9= 1\n", "a = 1 \u3001\n", "b = \"\"\"x\\ \uFEFB\n\"\"\"\n"}) {
    auto table = ParseToml(text, "u.toml");
    EXPECT_FALSE(table.ok()) << text;
  }
  auto table = ParseToml("a = \"\u00e9\" # \uFEFB\n", "u.toml");
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_EQ(table->at("a"), Value("\u00e9"));
}

TEST(TomlReaderTest, MissingFile) {
  auto table = ReadTomlFile("/nonexistent/node.toml");
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(table.error().message(), "open /nonexistent/node.toml: No such file or directory");
}

TEST(TomlReaderTest, DirectoryIsNotAFile) {
  auto table = ReadTomlFile("/");
  ASSERT_FALSE(table.ok());
  // open succeeds on a directory with O_RDONLY; the refusal comes from the first read, hence the
  // read prefix.
  EXPECT_EQ(table.error().message(), "read /: Is a directory");
}

TEST(TomlReaderTest, RefusesTablesNestedTooDeeply) {
  std::string key = "a";
  // One hundred .a parts after a give a key 101 levels deep, above the 64-level bound.
  for (int i = 0; i < 100; ++i) key += ".a";
  auto table = ParseToml(key + " = 1\n", "deep.toml");
  ASSERT_FALSE(table.ok());
  EXPECT_TRUE(table.error().message().starts_with("deep.toml: ")) << table.error().message();
}

// The library walks tables recursively: texts like these overflowed the stack while parsing,
// before any check on the parsed tables could run.
TEST(TomlReaderTest, HugeNestingIsRefusedBeforeTheLibrarySeesIt) {
  auto repeat = [](const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // 150,000 parts is far beyond 64, and the inline case needs only 300 braces. The last case has
  // 41 parts in the header and 41 in the key, 82 together, which shows that header and key depths
  // add up.
  constexpr int kParts = 150000;
  const std::pair<const char*, std::string> texts[] = {
      {"table header", "[a" + repeat(".a", kParts) + "]\nx = 1\n"},
      {"array of tables", "[[a" + repeat(".a", kParts) + "]]\n"},
      {"dotted key", "a" + repeat(".a", kParts) + " = 1\n"},
      {"inline tables", "x = " + repeat("{a = ", 300) + "1" + repeat("}", 300) + "\n"},
      {"key in an inline table", "[t]\nx = {a" + repeat(".a", kParts) + " = 1}\n"},
      {"header and key together", "[a" + repeat(".a", 40) + "]\nb" + repeat(".b", 40) + " = 1\n"},
  };
  for (const auto& [what, text] : texts) {
    auto table = ParseToml(text, "deep.toml");
    ASSERT_FALSE(table.ok()) << what;
    // The exact message, with no line and column, shows that a depth check refused the text and
    // not the parser.
    EXPECT_EQ(table.error().message(), "deep.toml: values nested deeper than 64 levels") << what;
  }
}

TEST(TomlReaderTest, DotsAndBracketsInStringsCommentsAndNumbersAreNotNesting) {
  // 200 dots and brackets sit in a quoted key, in basic and literal strings, in multi-line
  // strings, in a comment and in a quoted table-key part, alongside 200 floats. None of them may
  // count as nesting, while the closing inline table nests only a few levels.
  std::string dots(200, '.');
  const std::string text = "\"" + dots +
                           "\" = 1\n"
                           "s = \"[[[" +
                           dots +
                           "{{{\\\"\"\n"
                           "l = '[" +
                           dots +
                           "'\n"
                           "m = \"\"\"\n[" +
                           dots +
                           "]\n\"\"\"\n"
                           "n = '''\n[" +
                           dots +
                           "]\n'''\n"
                           "# [" +
                           dots +
                           "]\n"
                           "floats = [" +
                           [] {
                             std::string list;
                             for (int i = 0; i < 200; ++i) list += "1.5, ";
                             return list;
                           }() +
                           "2.5]\n"
                           "[t.\"" +
                           dots +
                           "\"]\n"
                           "inline = {a.b = 1.25, c.d = 2.5, e = {f.g = 3}}\n";
  auto table = ParseToml(text, "flat.toml");
  ASSERT_TRUE(table.ok()) << table.error().message();
  // The value ends with the escaped quote, so the string was read past it rather than closed
  // there.
  EXPECT_EQ(table->at("s"), Value("[[[" + dots + "{{{\""));
}

TEST(TomlReaderTest, AFileLargerThanTheBoundIsRefused) {
  auto endless = ReadTomlFile("/dev/zero");
  ASSERT_FALSE(endless.ok());
  // 1048576 is kMaxTomlBytes, 1 << 20; the file case is caught while reading, and the text case by
  // ParseToml's own check.
  EXPECT_EQ(endless.error().message(), "read /dev/zero: larger than 1048576 bytes");
  auto long_text = ParseToml(std::string(kMaxTomlBytes + 1, '#'), "long.toml");
  ASSERT_FALSE(long_text.ok());
  EXPECT_EQ(long_text.error().message(), "long.toml: larger than 1048576 bytes");
}

}  // namespace
}  // namespace tyvo::config
