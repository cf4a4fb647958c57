#include "agent/config/toml_reader.h"

#include <gtest/gtest.h>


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
  for (std::string_view text : {"[=]\n"sv, "[[ !]]\n"sv, "[\0]\n"sv}) {
    auto table = ParseToml(text, "h.toml");
    ASSERT_FALSE(table.ok()) << text;
    EXPECT_TRUE(table.error().message().starts_with("h.toml:1:")) << table.error().message();
  }
}

TEST(TomlReaderTest, NonAsciiOutsideStringsIsAnError) {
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
  EXPECT_EQ(table.error().message(), "read /: Is a directory");
}

TEST(TomlReaderTest, RefusesTablesNestedTooDeeply) {
  std::string key = "a";
  for (int i = 0; i < 100; ++i) key += ".a";
  auto table = ParseToml(key + " = 1\n", "deep.toml");
  ASSERT_FALSE(table.ok());
  EXPECT_TRUE(table.error().message().starts_with("deep.toml: ")) << table.error().message();
}

}  // namespace
}  // namespace tyvo::config
