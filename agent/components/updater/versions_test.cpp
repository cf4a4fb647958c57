/*
 * Table-driven checks of both version helpers, each case pairing an input with the expected
 * output.
 */
#include "agent/components/updater/versions.h"

#include <gtest/gtest.h>

namespace tyvo::updater {
namespace {

TEST(VersionsTest, LatestIsTheGreatestInByteOrder) {
  struct Case {
    std::vector<std::string> versions;
    std::string latest;
  } cases[] = {
      {{}, ""},
      {{"1.0"}, "1.0"},
      {{"1.2.0", "1.2.0"}, "1.2.0"},
      {{"1.2.0", "1.3.0"}, "1.3.0"},
      {{"9", "10"}, "9"},  // texts, not numbers
      {{"1.10.0", "1.9.0"}, "1.9.0"},
      {{"", "0.1"}, "0.1"},
  };
  // For "1.10.0" against "1.9.0", the third characters are '1' and '9', so the byte comparison
  // makes "1.9.0" the greatest.
  for (const Case& c : cases) EXPECT_EQ(DetermineLatestVersion(c.versions), c.latest);
}

TEST(VersionsTest, NodeVersionAsTheServiceNamesIt) {
  struct Case {
    std::string version;
    std::string os_version;
  } cases[] = {
      {"No Version Provided", ""}, {"1.2.0-rc1", "1.2.0"},   {"v1.2.0", "1.2.0"},
      {"vv1.2.0", "v1.2.0"},       {"1.2.0-rc1-5", "1.2.0"}, {"", ""},
  };
  // "vv1.2.0" yielding "v1.2.0" shows that only one leading 'v' goes, and streaming the input
  // names the failing case.
  for (const Case& c : cases) EXPECT_EQ(GetNodeOSVersion(c.version), c.os_version) << c.version;
}

}  // namespace
}  // namespace tyvo::updater
