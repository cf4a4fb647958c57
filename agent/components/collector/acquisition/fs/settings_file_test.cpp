/*
 * Tests the settings reader on files in a temporary folder. One file sets every key, and the test
 * checks each decoded value and unit. Another checks that absent keys stay zero, while malformed
 * or negative values and a missing folder give errors.
 */
#include "agent/components/collector/acquisition/fs/settings_file.h"

#include <gtest/gtest.h>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::acquisition::fs {
namespace {

using namespace std::chrono_literals;

TEST(ReadSettings, EveryKey) {
  tyvo::testing::TempFolder folder;
  folder.Write("cfg.toml", R"(
ctrl_cmd_duration = "150ms"
sample_cmd_duration = "1m30s"
cmd_duration_variation_percent = 10
retry_percent = 2.5
retry_overhead = "20ms"
cmd_connection_lost_percent = 1
cmd_timeout_percent = 3
datagram_overhead_bytes = 12
sleep_duration = "10s"
battery_voltage = 3600
battery_hourly_degredation_percent = 0.1
temp = 21.5
temp_deviation_percent = 2

[[revisions]]
name = "main"
hw_revision = "tyvo_ep2"
fw_version = "1.2.3"

[sensors.0]
cron = "*/10 * * * * *"
freq = 20833
)");
  auto cfg = ReadSettings(folder.string());
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->CtrlCmdDuration, 150ms);
  // A combined duration such as "1m30s" must decode to 90 seconds.
  EXPECT_EQ(cfg->SampleCmdDuration, 90s);
  EXPECT_EQ(cfg->CmdDurationVariationPercent, 10.0f);
  EXPECT_EQ(cfg->RetryPercent, 2.5f);
  EXPECT_EQ(cfg->RetryOverhead, 20ms);
  EXPECT_EQ(cfg->CmdConnectionLostPercent, 1.0f);
  EXPECT_EQ(cfg->CmdTimeoutPercent, 3.0f);
  EXPECT_EQ(cfg->DatagramOverheadBytes, 12u);
  EXPECT_EQ(cfg->SleepDuration, 10s);
  EXPECT_EQ(cfg->BatteryVoltage, 3600u);
  EXPECT_EQ(cfg->Temp, 21.5f);
  EXPECT_EQ(cfg->TempDeviationPercent, 2.0f);
  ASSERT_EQ(cfg->Revisions.size(), 1u);
  EXPECT_EQ(cfg->Revisions[0], (Revision{"main", "tyvo_ep2", "1.2.3"}));
  // Sensor tables are keyed by the decimal text "0", not by an integer.
  ASSERT_EQ(cfg->Sensors.count("0"), 1u);
  EXPECT_EQ(cfg->Sensors.at("0").Cron, "*/10 * * * * *");
  EXPECT_EQ(cfg->Sensors.at("0").Freq, 20833);
}

TEST(ReadSettings, MissingKeysAreZeroAndBadValuesFail) {
  tyvo::testing::TempFolder folder;
  folder.Write("cfg.toml", "temp = 20\n");
  auto cfg = ReadSettings(folder.string());
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->CtrlCmdDuration, 0ns);
  EXPECT_TRUE(cfg->Sensors.empty());

  for (const char* bad :
       {"ctrl_cmd_duration = \"5 parsecs\"\n", "temp = \n", "datagram_overhead_bytes = -1\n", "sensors = 3\n"}) {
    folder.Write("cfg.toml", bad);
    EXPECT_FALSE(ReadSettings(folder.string()).ok()) << bad;
  }
  // A path with no cfg.toml is an error, not a source of default settings.
  EXPECT_FALSE(ReadSettings(folder.string() + "/none").ok());
}

}  // namespace
}  // namespace tyvo::acquisition::fs
