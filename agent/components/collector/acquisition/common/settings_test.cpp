/*
 * Checks the endpoint settings helpers: the value and error GetUintConfig gives for each bit size,
 * the 16-bit saturation of numbers and durations with its warning line, which parts of PerEpCFG
 * DefaultDeviceConfig resets, and the keys, default texts and file values InitEndpointConfig
 * gives.
 */
#include "agent/components/collector/acquisition/common/settings.h"

#include <gtest/gtest.h>

#include <memory>

#include "agent/config/store.h"
#include "agent/config/toml_reader.h"

namespace tyvo::acquisition {
namespace {

// Each case gives a text, a bit size, and the expected value and success. The failing cases show
// that a sign, a trailing space or an empty text is a syntax error with value 0, and that a number
// one past the top is a range error that gives the top value.
TEST(GetUintConfig, ValueAndErrorByBitSize) {
  struct Case {
    const char* text;
    int bits;
    std::uint64_t value;
    bool ok;
  };
  const Case cases[] = {
      {"20833", 16, 20833, true},
      {"65535", 16, 65535, true},
      {"65536", 16, 65535, false},  // range error: the largest value of the size
      {"18446744073709551615", 64, 18446744073709551615u, true},
      {"18446744073709551616", 64, 18446744073709551615u, false},
      {"", 16, 0, false},
      {"-1", 16, 0, false},
      {"+1", 16, 0, false},
      {"12a", 16, 0, false},
      {"1 ", 16, 0, false},
  };
  for (const Case& c : cases) {
    UintConfig got = GetUintConfig(c.text, c.bits);
    EXPECT_EQ(got.value, c.value) << c.text;
    EXPECT_EQ(got.error.ok(), c.ok) << c.text;
  }
  // The messages follow the strconv.ParseUint wording, with the offending text quoted.
  EXPECT_EQ(GetUintConfig("65536", 16).error.message(), "strconv.ParseUint: parsing \"65536\": value out of range");
  EXPECT_EQ(GetUintConfig("x", 16).error.message(), "strconv.ParseUint: parsing \"x\": invalid syntax");
}

TEST(Saturation, OversizedSettingsStopAtTheTop) {
  logging::LogCore core;
  std::string lines;
  core.SetOutput([&](std::string_view line) { lines += line; });
  logging::Logger log(&core);
  // 65535 fits exactly, so it comes back unchanged and no warning line is written.
  EXPECT_EQ(SaturateUint16(65535, "frequency", log), 65535);
  EXPECT_TRUE(lines.empty());
  // 24 hours is 86400 seconds; cut to 16 bits it would wrap to 86400 − 65536 = 20864, so an
  // expected 65535 shows saturation.
  EXPECT_EQ(SaturateSeconds16(std::chrono::hours(24), "sampling interval", log), 65535);  // not 20864
  EXPECT_NE(lines.find("[WARNING]"), std::string::npos);
  EXPECT_NE(lines.find("sampling interval of 86400 does not fit 16 bits, using 65535"), std::string::npos);
  // 4999 ms gives 4 because the fraction of a second is dropped, not rounded; a negative duration
  // gives 0.
  EXPECT_EQ(SaturateSeconds16(std::chrono::milliseconds(4999), "duration", log), 4);
  EXPECT_EQ(SaturateSeconds16(std::chrono::seconds(-3), "duration", log), 0);
}

TEST(PerEpCFG, DefaultsLeaveSamplingAlone) {
  PerEpCFG cfg;
  cfg.Sampling.SamplingFreqHz = 100;
  cfg.WorkMode = 3;
  cfg.DefaultDeviceConfig();
  // Brace order is field order: ActivityThreshold 80, InactivityThreshold 20, InactivityTimespan
  // 400, MachineOnWindow 4000 and MachineOnTh 10. The bitmap 0x1F selects bits 0 to 4, WorkMode
  // goes back to 0, and Sampling keeps its 100.
  EXPECT_EQ(cfg.MotionDetection, (MotionDetectionCfg{80, 0, 20, 400, 0, 4000, 10, 0, 0}));
  EXPECT_EQ(cfg.Adxl362, Adxl362Cfg{});
  EXPECT_EQ(cfg.SampleSensors.SensorsBitmap, 0x1F);
  EXPECT_EQ(cfg.WorkMode, 0);
  EXPECT_EQ(cfg.Sampling.SamplingFreqHz, 100);
}

TEST(InitEndpointConfig, DefaultsAsTextsAndFileValues) {
  auto store = std::make_shared<config::Store>();
  auto file = config::ParseToml("[endpoint.sampling]\nfrequency = \"1000\"\n", "test.toml");
  ASSERT_TRUE(file.ok());
  // The file sets only frequency, so duration, interval and clock keep their default texts 4, 3600
  // and 0.
  store->SetFileValues(std::move(file).value());
  config::Config root(store, "", config::UnmarshalDefault::kRegister);
  EndpointCfg cfg = InitEndpointConfig(root);
  EXPECT_EQ(cfg.SamplingFrequency.Get(), "1000");
  EXPECT_EQ(cfg.SampleDuration.Get(), "4");
  EXPECT_EQ(cfg.SamplingInterval.Get(), "3600");
  EXPECT_EQ(cfg.Clock.Get(), "0");
  EXPECT_EQ(cfg.SamplingInterval.Key(), "endpoint.sampling.interval");
  EXPECT_EQ(cfg.Clock.Key(), "endpoint.clock");
  EXPECT_EQ(cfg.SampleDuration.Traits().usage, "endpoint sample duration");
}

}  // namespace
}  // namespace tyvo::acquisition
