/*
 * Checks the version and path helpers on sample texts, then checks that Run returns a program's
 * output, reports its exit status, fails for a missing program and stops a slow one.
 */
#include "installation-service/utils/tools.h"

#include <gtest/gtest.h>

namespace tyvo::installation {
namespace {

using namespace std::chrono_literals;

TEST(ToolsTest, TrimAppVersion) {
  EXPECT_EQ(TrimAppVersion("00.20.00.1630"), "00.20.00.1630");
  EXPECT_EQ(TrimAppVersion("v1.4.2-rc1\n\n"), "1.4.2");
  EXPECT_EQ(TrimAppVersion("vv1"), "v1");
  EXPECT_EQ(TrimAppVersion(""), "");
  EXPECT_EQ(GetPath("/tmp/x", "/data/a"), "/tmp/x/data/a");
}

TEST(ToolsTest, FailuresOfOutsidePrograms) {
  Tools tools(300ms);
  EXPECT_EQ(*tools.Run({"sh", "-c", "printf 'a b'"}), "a b");
  EXPECT_EQ(tools.Run({"sh", "-c", "exit 3"}).error().message(), "exit status 3");
  EXPECT_FALSE(tools.Run({"no-such-program-here"}).ok());
  auto start = std::chrono::steady_clock::now();
  // With a 300 ms time-out the sleep has to be killed, so the elapsed time stays far below its 30
  // seconds.
  auto slow = tools.Run({"sleep", "30"});
  EXPECT_FALSE(slow.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tyvo::installation
