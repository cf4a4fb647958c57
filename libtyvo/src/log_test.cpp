/*
 * Checks that records beyond the level are dropped, also before any level is set, and that a kept
 * record prints its level, bracketed target and joined parts.
 */
#include "libtyvo/src/log.h"

#include <gtest/gtest.h>

namespace tyvo::log {
namespace {

TEST(Log, WritesOnlyUpToTheLevelSet) {
  ::testing::internal::CaptureStdout();
  debug("tyvo::test", "hidden before any level is set");
  set_max_level(Level::Error);
  warn("tyvo::test", "hidden at error level");
  error("tyvo::test", "shown ", 42);
  // Restoring Off keeps the process-wide level out of later tests.
  set_max_level(Level::Off);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("ERROR [tyvo::test] shown 42\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tyvo::log
