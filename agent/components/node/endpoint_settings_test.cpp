/*
 * Checks BuildEndpointSettings against the defaults. Each table case starts from Defaults(),
 * applies only the changes its expect function makes, and compares whole PerEpCFG values, so a
 * field a case changes by accident fails it. The other tests cover clamping of out-of-range
 * numbers and node-wide keys loaded from a file through the store fixture.
 */
#include "agent/components/node/endpoint_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "agent/config/testing/store_fixture.h"

namespace tyvo::node {
namespace {

using acquisition::PerEpCFG;
using configurator::models::Adxl362Config;
using configurator::models::DeviceConfig;
using configurator::models::MotionDetectionConfig;
using configurator::models::SamplingConfig;
using std::chrono::seconds;

// Fills all nine motion detection fields in declaration order; the expected result repeats them
// with the boolean written as 1.
MotionDetectionConfig FullMotion() { return {150, 10, 100, 30, true, 60, 3, 5, 1}; }

// A device configuration with the parts `set` fills in.
DeviceConfig Requested(const std::function<void(DeviceConfig&)>& set) {
  DeviceConfig d;
  set(d);
  return d;
}

// The result with no requested parts: the device defaults plus interval 3600 s, frequency 20833
// and duration 4 s, which Build reads from the node-wide keys when no file sets them.
PerEpCFG Defaults() {
  PerEpCFG cfg;
  cfg.DefaultDeviceConfig();
  cfg.Sampling = {seconds(3600), 20833, seconds(4)};
  return cfg;
}

class EndpointSettingsTest : public config::StoreFixture {
 protected:
  PerEpCFG Build(const std::optional<DeviceConfig>& requested) {
    // The node-wide keys come from root_, so loading a file before Build changes the base values.
    acquisition::EndpointCfg node_wide = acquisition::InitEndpointConfig(root_);
    return BuildEndpointSettings(requested, node_wide, logging::NewContextLogger("test"));
  }
};

TEST_F(EndpointSettingsTest, RequestedPartsReplaceDefaultsOnlyWhenCompleteAndValid) {
  struct Case {
    const char* name;
    DeviceConfig requested;
    std::function<void(PerEpCFG&)> expect;  // changes to the defaults
  };
  // The same motion part with only MotionSampleRoundUp missing, to show that an incomplete part is
  // dropped whole.
  MotionDetectionConfig eight_of_nine = FullMotion();
  eight_of_nine.MotionSampleRoundUp.reset();
  const std::vector<Case> cases = {
      {"empty device configuration", {}, [](PerEpCFG&) {}},
      {"full motion detection", Requested([](DeviceConfig& d) { d.MotionDetection = FullMotion(); }),
       [](PerEpCFG& c) { c.MotionDetection = {150, 10, 100, 30, 1, 60, 3, 5, 1}; }},
      {"motion detection with eight of nine fields",
       Requested([&](DeviceConfig& d) { d.MotionDetection = eight_of_nine; }), [](PerEpCFG&) {}},
      {"valid ADXL362", Requested([](DeviceConfig& d) {
         d.Adxl362 = Adxl362Config{"400hz", "8g", true, "ultra_low"};
       }),
       [](PerEpCFG& c) {
         c.Adxl362 = {5, 2, 1, 2};
       }},
      {"ADXL362 without halfBW", Requested([](DeviceConfig& d) {
         d.Adxl362 = Adxl362Config{"400hz", "8g", std::nullopt, "low"};
       }),
       [](PerEpCFG&) {}},
      {"ADXL362 with an unknown range", Requested([](DeviceConfig& d) {
         d.Adxl362 = Adxl362Config{"400hz", "16g", false, "low"};
       }),
       [](PerEpCFG&) {}},
      {"sampling with an empty sensor list", Requested([](DeviceConfig& d) {
         // Nothing changes although the numbers are valid. TakeSampling applies present numbers
         // once past validation, so an empty sensor list must stop the whole sampling part, not
         // just the bitmap.
         d.Sampling = SamplingConfig{std::vector<std::string>{}, 600, 100, 2};
       }),
       [](PerEpCFG&) {}},
      {"sampling interval without sensors", Requested([](DeviceConfig& d) {
         // Without a sensor list the bitmap falls back to the default set, so the only change is
         // the interval of 600 s.
         d.Sampling = SamplingConfig{std::nullopt, 600, std::nullopt, std::nullopt};
       }),
       [](PerEpCFG& c) { c.Sampling.SamplingIntervalSec = seconds(600); }},
      {"sampling with sensors and every number", Requested([](DeviceConfig& d) {
         d.Sampling = SamplingConfig{std::vector<std::string>{"vib0", "adxl362"}, 60, 1000, 8};
       }),
       [](PerEpCFG& c) {
         c.SampleSensors.SensorsBitmap = 0x21;
         // Sampling lists interval, frequency and duration in that order.
         c.Sampling = {seconds(60), 1000, seconds(8)};
       }},
      {"work mode motionDetection", Requested([](DeviceConfig& d) { d.WorkMode = "motionDetection"; }),
       [](PerEpCFG& c) { c.WorkMode = 2; }},
      {"unknown work mode", Requested([](DeviceConfig& d) { d.WorkMode = "fast"; }), [](PerEpCFG&) {}},
  };
  for (const Case& c : cases) {
    PerEpCFG want = Defaults();
    c.expect(want);
    // Equality covers the whole struct; the case name tells which row failed.
    EXPECT_EQ(Build(c.requested), want) << c.name;
  }
  EXPECT_EQ(Build(std::nullopt), Defaults());
}

TEST_F(EndpointSettingsTest, NumbersThatDoNotFitSixteenBitsSaturateInsteadOfWrapping) {
  MotionDetectionConfig motion = FullMotion();
  // 70000 is above 65535 and -1 is negative: one value for each way Field16 clamps.
  motion.ActivityThreshold = 70000;
  motion.InactivityTimespan = -1;
  PerEpCFG cfg = Build(Requested([&](DeviceConfig& d) {
    d.MotionDetection = motion;
    // 86400 is more than 65535 yet is expected whole below, while the frequency 70000 is clamped.
    d.Sampling = SamplingConfig{std::nullopt, 86400, 70000, std::nullopt};
  }));
  EXPECT_EQ(cfg.MotionDetection.ActivityThreshold, 65535);
  EXPECT_EQ(cfg.MotionDetection.InactivityTimespan, 0);
  EXPECT_EQ(cfg.Sampling.SamplingFreqHz, 65535);
  // Kept whole here; the endpoint saturates it when it writes the setting.
  EXPECT_EQ(cfg.Sampling.SamplingIntervalSec, seconds(86400));
}

TEST_F(EndpointSettingsTest, NodeWideKeysAreReadAsSixteenBitNumbers) {
  // Text that is no number gives 0, a number above 16 bits gives 65535, and a numeric string is
  // read as it is.
  LoadFile("[endpoint.sampling]\nfrequency = \"abc\"\nduration = 70000\ninterval = \"600\"\n");
  PerEpCFG cfg = Build(std::nullopt);
  EXPECT_EQ(cfg.Sampling.SamplingFreqHz, 0);
  EXPECT_EQ(cfg.Sampling.SamplingDurationSec, seconds(65535));
  EXPECT_EQ(cfg.Sampling.SamplingIntervalSec, seconds(600));
}

}  // namespace
}  // namespace tyvo::node
