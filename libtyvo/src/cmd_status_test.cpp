/*
 * Drives CmdStatus through three scripted replies per case and checks the requests it sent and the
 * decoded record, including failed and oddly sized data.
 */
#include "libtyvo/src/cmd_status.h"

#include <gtest/gtest.h>

#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::cmd_status {
namespace {

using cmd_test::Bytes;
using cmd_test::failing;
using cmd_test::ok;
using endpoint::EndpointStatus;

TEST(CmdStatus, ReadsUptimeBatteryAndTemperature) {
  struct Case {
    const char* name;
    cmd_test::Reply uptime, battery, temperature;
    uint32_t uptime_sec, battery_mv;
    int16_t celsius;
  };
  // Traced through store_result: 10 0E 00 00 is 0x0E10, which is 3600, and B8 0B is 3000. In the
  // second case the refused battery read stores 0. In the third case the six bytes 01 00 00 00 09
  // 09 are cut to the uint32 1, and empty data gives 0.
  const Case cases[] = {
      {"all good", ok(Bytes{0x10, 0x0E, 0, 0}), ok(Bytes{0xB8, 0x0B}), ok(Bytes{0x19, 0x00}), 3600, 3000, 25},
      {"failing battery reads 0", ok(Bytes{0x10, 0x0E, 0, 0}), failing(6), ok(Bytes{0xF6, 0xFF}), 3600, 0, -10},
      {"longer data keeps the low bits", ok(Bytes{1, 0, 0, 0, 9, 9}), ok(Bytes{2}), ok(Bytes{}), 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmd_test::CommandDriver<EndpointStatus> driver([](auto tx) { return std::make_unique<CmdStatus>(std::move(tx)); });
    driver.reply(c.uptime);
    driver.reply(c.battery);
    driver.reply(c.temperature);
    // After the third reply the command has delivered and is no longer active.
    EXPECT_FALSE(driver.active());
    ASSERT_EQ(driver.requests().size(), 3u);
    // These are the attribute codes for uptime, battery and temperature, in the order of
    // kAttributes.
    EXPECT_EQ(cmd_test::attribute_of(driver.requests()[0]), 0x0105);
    EXPECT_EQ(cmd_test::attribute_of(driver.requests()[1]), 0x0107);
    EXPECT_EQ(cmd_test::attribute_of(driver.requests()[2]), 0x0108);
    const EndpointStatus status = driver.value();
    EXPECT_EQ(status.uptime_sec, c.uptime_sec);
    EXPECT_EQ(status.battery_mv, c.battery_mv);
    EXPECT_EQ(status.temperature, c.celsius);
  }
}

}  // namespace
}  // namespace tyvo::cmd_status
