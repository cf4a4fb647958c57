/*
 * Checks that a line built with a fixed clock holds time, level and message in that order, and
 * that a line feed inside a message is escaped so the entry stays on one line.
 */
#include "tunnelgate/kv_log.h"

#include <gtest/gtest.h>

namespace tyvo::tunnelgate {
namespace {

TEST(KvLogTest, WritesTimeLevelAndMessageInOrder) {
  // 1700000000 seconds after the epoch is mid-November 2023 in any zone, so only the date's prefix
  // is checked.
  KvLog log(stderr, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  std::string line = log.Line(logging::Level::kInfo, "tincEnabled is true in the configuration => turn on tinc");
  EXPECT_TRUE(line.starts_with("time=\"2023-11-1")) << line;
  EXPECT_TRUE(line.ends_with(" level=info msg=\"tincEnabled is true in the configuration => turn on tinc\"\n")) << line;
  // An error text holding a line feed stays on its line.
  line = log.Line(logging::Level::kFatal, "failed http request: [bad\nlevel=info msg=forged]");
  EXPECT_TRUE(line.ends_with(" level=fatal msg=\"failed http request: [bad\\nlevel=info msg=forged]\"\n")) << line;
}

}  // namespace
}  // namespace tyvo::tunnelgate
