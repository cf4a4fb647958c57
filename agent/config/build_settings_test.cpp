#include "agent/config/build_settings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tyvo::config::build {
namespace {

TEST(BuildSettingsTest, VersionJoinsAgentVersionRevisionAndDriverVersion) {
  const std::regex form(R"(\d\d\.\d\d\.\d\d\.\d{4}\+[0-9a-f]{40}\+02\.01\.2001)");
  EXPECT_TRUE(std::regex_match(std::string(kVersion), form)) << kVersion;
}

}  // namespace
}  // namespace tyvo::config::build
