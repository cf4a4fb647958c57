/*
 * Checks the shape of the build's version text: an agent version, a revision and a driver version
 * joined by '+'.
 */
#include "agent/config/build_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

namespace tyvo::config::build {
namespace {

TEST(BuildSettingsTest, VersionJoinsAgentVersionRevisionAndDriverVersion) {
  // "00.20.00.1630+<40 hex digits>+02.01.2001"
  const std::string_view version = kVersion;
  const size_t first = version.find('+');
  const size_t second = version.find('+', first + 1);
  // With no '+', first is npos and first + 1 wraps to 0, so the second search also fails; this one
  // assert covers both cases.
  ASSERT_NE(second, std::string_view::npos) << version;
  const std::string_view agent = version.substr(0, first);
  const std::string_view revision = version.substr(first + 1, second - first - 1);
  // 13 characters is the length of the agent part in the form above, for example "00.20.00.1630".
  EXPECT_EQ(agent.size(), 13u) << version;
  auto digit_or_dot = [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)) != 0; };
  EXPECT_TRUE(std::ranges::all_of(agent, digit_or_dot)) << version;
  EXPECT_EQ(revision.size(), 40u) << version;
  auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  EXPECT_TRUE(std::ranges::all_of(revision, lower_hex)) << version;
  // The driver version is compared exactly, so a change to it must be made here too.
  EXPECT_EQ(version.substr(second + 1), "02.01.2001");
}

}  // namespace
}  // namespace tyvo::config::build
