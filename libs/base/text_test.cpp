/*
 * Checks the %v text form of each kind of value through ToText, and the Format verbs through a
 * table of formatted results against expected texts. All Format calls run while the table is built
 * and are then compared one by one, so every mismatching case is reported.
 */
#include "libs/base/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tyvo {
namespace {

// Has only a String member, so its text form comes through HasString.
struct Named {
  std::string String() const { return "named"; }
};

TEST(TextTest, ValueForms) {
  using namespace std::chrono_literals;
  EXPECT_EQ(ToText(42), "42");
  EXPECT_EQ(ToText(-7L), "-7");
  EXPECT_EQ(ToText(true), "true");
  EXPECT_EQ(ToText(1.5), "1.5");
  EXPECT_EQ(ToText(3.0), "3");
  EXPECT_EQ(ToText(1e6), "1e+06");
  EXPECT_EQ(ToText(123456.0), "123456");
  EXPECT_EQ(ToText(0.0001), "0.0001");
  EXPECT_EQ(ToText(0.00001), "1e-05");
  EXPECT_EQ(ToText(-2.5e-7), "-2.5e-07");
  EXPECT_EQ(ToText(1.25e300), "1.25e+300");
  EXPECT_EQ(ToText(-999999.5), "-999999.5");
  // Shortest digits that read back, not a rounded printf form, because 0.1 + 0.2 is not exactly
  // 0.3.
  EXPECT_EQ(ToText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(ToText(-0.0), "-0");
  EXPECT_EQ(ToText(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(ToText(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(ToText(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(ToText(std::string("abc")), "abc");
  EXPECT_EQ(ToText(Error("boom")), "boom");
  EXPECT_EQ(ToText(Error()), "<nil>");
  EXPECT_EQ(ToText(90min), "1h30m0s");
  EXPECT_EQ(ToText(std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(ToText(std::vector<int>{}), "[]");
  EXPECT_EQ(ToText(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]");
  // Keys of an unordered map are sorted by value, so 10 comes after 7 rather than first as a text
  // sort would put it.
  EXPECT_EQ(ToText(std::unordered_map<int, std::string>{{10, "x"}, {2, "y"}, {7, "z"}}), "map[2:y 7:z 10:x]");
  EXPECT_EQ(ToText(std::optional<int>()), "<nil>");
  EXPECT_EQ(ToText(std::optional<int>(3)), "3");
  EXPECT_EQ(ToText(nullptr), "<nil>");
  EXPECT_EQ(ToText(Named{}), "named");
  // A byte vector prints as a list here; only Format's %x treats it as bytes.
  EXPECT_EQ(ToText(std::vector<std::uint8_t>{1, 2}), "[1 2]");
}

TEST(FormatTest, Verbs) {
  struct Case {
    std::string got, want;
  };
  // '0' pads after the sign, '-' pads on the right, a width without '-' pads on the left, and %+v
  // ignores the '+' for a list.
  const Case cases[] = {
      {Format("starting component [%s]", "node"), "starting component [node]"},
      {Format("unable to start services: %v", Error("no disk")), "unable to start services: no disk"},
      {Format("%d items, %v left", 3, std::chrono::milliseconds(300)), "3 items, 300ms left"},
      {Format("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Format("%x %X %x", 255, 255, std::string("AB")), "ff FF 4142"},
      {Format("%x", std::vector<std::uint8_t>{0xde, 0xad}), "dead"},
      {Format("%t", false), "false"},
      {Format("100%%"), "100%"},
      {Format("%05d|%-4s|%4s|%.2f|%+d", -42, "ab", "ab", 3.14159, 5), "-0042|ab  |  ab|3.14|+5"},
      {Format("%02x:%02X", 10, 11), "0a:0B"},
      {Format("%+v", std::vector<int>{1, 2}), "[1 2]"},
      {Format("%d", "text"), "%!d(string=text)"},
      {Format("%s %s", "one"), "one %!s(MISSING)"},
      {Format("%s", "one", 2), "one%!(EXTRA int=2)"},
      {Format("%c", 65), "A"},
      {Format("trailing %"), "trailing %!(NOVERB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace tyvo
