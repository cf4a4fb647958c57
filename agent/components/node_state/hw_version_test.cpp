/*
 * Checks which line ParseHWVersion uses and how much of it it keeps, and that ReadHWVersion gives
 * "unknown" for a missing file but parses a written one.
 */
#include "agent/components/node_state/hw_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::node_state {
namespace {

TEST(HWVersionTest, FirstLineWithTheMarkerGivesTheVersion) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"NODE_HW=2.1", "2.1"},
      {"NODE_OS=5\nNODE_HW=2.1\nNODE_HW=3.0\n", "2.1"},
      {"NODE_HW= 2.1 \r\n", " 2.1 \r"},   // not trimmed
      {"x NODE_HW=2.1NODE_HW=9", "2.1"},  // up to a further marker
      {"NODE_HW=", ""},
      {"NODE_OS=5\nnode_hw=2.1\n", "unknown"},
      {"", "unknown"},
  };
  // The marker match is case-sensitive, so a line with node_hw= gives "unknown".
  for (const auto& c : cases) EXPECT_EQ(ParseHWVersion(c.text), c.want) << c.text;
}

TEST(HWVersionTest, UnreadableFileIsUnknown) {
  // A path under a folder that does not exist cannot be read.
  EXPECT_EQ(ReadHWVersion("/nonexistent/corvane_version"), "unknown");
  tyvo::testing::TempFolder folder("hw_version_");
  EXPECT_EQ(ReadHWVersion(folder.Write("release", "NODE_OS=1\nNODE_HW=2.1\n")), "2.1");
}

}  // namespace
}  // namespace tyvo::node_state
