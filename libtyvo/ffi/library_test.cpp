// The shared library on its own, through its exported functions only.
#include <stdlib.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libtyvo/include/tyvo.h"

namespace {

TEST(Library, LogsErrorsInTheLineFormatOnceTheLoggerIsInstalled) {
  // No bus to reach: the adapter cannot be created, and says so.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tyvo_bus", 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(adapter_new(0, 1), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  init_logger();
  init_logger();  // a second call changes nothing
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(adapter_new(0, 1), nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2} ERROR "
                                           "\\[tyvo::ffi::adapter_ffi\\] cannot create adapter: .*\n"));
}

TEST(Library, ExportsTheDriverVersion) { EXPECT_GT(std::strlen(DRIVER_VERSION), 0u); }

}  // namespace
