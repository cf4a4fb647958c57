#include <gtest/gtest.h>

#include "agent/components/collector/acquisition/ble/testing/ble_device_fixture.h"
#include "libtyvo/binding/errors.h"

namespace tyvo::acquisition::ble {
namespace {

using binding::fake::Bytes;

// The configuration keys and the work mode, in the order they were written.
std::vector<std::string> Written(binding::fake::FakeEndpoint& script) {
  std::vector<std::string> out;
  for (const auto& call : script.Calls()) {
    if (call.name == "endpoint_cfg") out.push_back("cfg" + std::to_string(call.key));
    if (call.name == "endpoint_work_mode") out.push_back("work_mode");
  }
  return out;
}

TEST_F(BLETest, WritesEverySettingInOrder) {
  Result<EndpointConfigInstance> report = endpoint_->ApplyConfiguration();
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ(Written(*script_),
            (std::vector<std::string>{"cfg0", "cfg1", "cfg2", "cfg3", "cfg4", "cfg5", "cfg6", "work_mode"}));
  auto calls = script_->Calls();
  EXPECT_EQ(calls[0].data, (Bytes{0x61, 0x51}));
  EXPECT_EQ(calls[1].data, (Bytes{0x04, 0x00}));
  EXPECT_EQ(calls[2].data, (Bytes{0x10, 0x0E}));
  EXPECT_EQ(calls[4].data.size(), 17u);
  EXPECT_EQ(calls[6].data, (Bytes{0x1F, 0x00}));
  EXPECT_EQ(calls[0].timeout_ms, 2000u);

  EXPECT_EQ(report->EndpointID, "AA:BB:CC:DD:EE:FF");
  EXPECT_FALSE(report->ConfigTime.IsZero());
  EXPECT_EQ(report->SamplingFrequency, (Uint16ConfigInstance{20833, 20833}));
  EXPECT_EQ(report->SamplingInterval, (DurationConfigInstance{std::chrono::hours(1), std::chrono::hours(1)}));
  EXPECT_EQ(report->MotionDetectionCfg.Actual.MachineOnWindow, 4000);
  EXPECT_EQ(report->SampleSensorsCfg.Actual.SensorsBitmap, 0x1F);
  // The default clock of 0 writes the time of writing.
  auto written = report->Clock.Actual.Unix();
  EXPECT_NEAR(static_cast<double>(written), static_cast<double>(Timestamp::Now().Unix()), 5);
  EXPECT_FALSE(report->Clock.Configured.IsZero());

  std::string log = Log();
  EXPECT_NE(log.find("value passed was 20833, actually configured value was: 20833"), std::string::npos);
  EXPECT_NE(log.find("value passed was 1h0m0s, actually configured value was: 1h0m0s"), std::string::npos);
  EXPECT_NE(
      log.find(
          "value passed was {80 0 20 400 0 4000 10 0 0}, actually configured value was: {80 0 20 400 0 4000 10 0 0}"),
      std::string::npos);
  EXPECT_NE(log.find("configuration complete: {EndpointID:AA:BB:CC:DD:EE:FF "), std::string::npos);
}

TEST_F(BLETest, UnsupportedSettingsAreSkipped) {
  script_->cfg_replies[CFG_KEY_ADXL362] = {5, false};
  script_->replies["endpoint_work_mode"] = {5, false};
  Result<EndpointConfigInstance> report = endpoint_->ApplyConfiguration();
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_NE(Log().find("adxl362 config not supported by EP"), std::string::npos);
  EXPECT_NE(Log().find("motion detection not supported by EP"), std::string::npos);
  EXPECT_EQ(report->Adxl362Cfg, Adxl362CfgInstance{});
  EXPECT_EQ(report->SampleSensorsCfg.Configured.SensorsBitmap, 0x1F);  // still written after the skip
  EXPECT_EQ(report->WorkMode, WorkModeInstance{});
  EXPECT_EQ(Written(*script_).back(), "work_mode");
}

TEST_F(BLETest, StopsAtTheFirstFailure) {
  script_->cfg_replies[CFG_KEY_CLOCK] = {2, false};
  EXPECT_TRUE(endpoint_->ApplyConfiguration().error().Is(binding::kTimeout));
  EXPECT_EQ(Written(*script_), (std::vector<std::string>{"cfg0", "cfg1", "cfg2", "cfg3"}));
  EXPECT_NE(Log().find("error setting configuration "), std::string::npos);
  EXPECT_EQ(endpoint_->Metrics().TimeoutCount, 0u);  // configuration writes are not counted

  // "not supported" is tolerated only for the last three settings.
  script_->cfg_replies.clear();
  script_->cfg_replies[CFG_KEY_SAMPLE_FREQ] = {5, true};
  script_->cfg_status = 0;
  EXPECT_TRUE(endpoint_->ApplyConfiguration().error().Is(binding::kUnexpectedResult));
}

TEST_F(BLETest, NothingWrittenWhileNotConnected) {
  script_->replies["endpoint_cfg"] = {1, false};
  EXPECT_TRUE(endpoint_->ApplyConfiguration().error().Is(binding::kNotReady));
  EXPECT_EQ(Written(*script_), (std::vector<std::string>{"cfg0"}));  // the first write fails, nothing follows
}

TEST_F(BLETest, WorkModeFailure) {
  script_->replies["endpoint_work_mode"] = {3, false};
  EXPECT_TRUE(endpoint_->ApplyConfiguration().error().Is(binding::kConnectionLost));
  EXPECT_NE(Log().find("error setting motion detection state. connection lost"), std::string::npos);
  EXPECT_EQ(Written(*script_),  // every setting was written before the work mode failed
            (std::vector<std::string>{"cfg0", "cfg1", "cfg2", "cfg3", "cfg4", "cfg5", "cfg6", "work_mode"}));
}

}  // namespace
}  // namespace tyvo::acquisition::ble
