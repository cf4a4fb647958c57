/*
 * Tests the validation rules of device configuration records. Each record is checked through the
 * optional-wrapped Validate overloads, and an absent record passes. The ADXL362 record needs all
 * of its fields and reports data rate, range and low noise errors in that order. Motion detection
 * needs all nine fields, and sampling refuses an empty or unknown sensor list. A device
 * configuration checks motion detection before the ADXL362 record, and checks its parts before its
 * work mode.
 */
#include "agent/components/configurator/models/device_config.h"

#include <gtest/gtest.h>

namespace tyvo::configurator::models {
namespace {

// Every ADXL362 field is set to a value the rules accept. Each test copies this record and changes
// one field.
Adxl362Config FullAdxl() { return {"12.5hz", "2g", false, "normal"}; }

// All nine motion-detection fields are present. Zero and false values are accepted.
MotionDetectionConfig FullMotion() { return {0, 0, 0, 0, false, 0, 0, 0, 0}; }

// Turns a validation into "ok" or its message, so each expectation compares a single string.
template <typename T>
std::string Message(const T& config) {
  Validation v = Validate(std::optional<T>(config));
  return v.ok ? "ok" : v.message;
}

TEST(DeviceConfigTest, AbsentRecordsAreValid) {
  EXPECT_TRUE(Validate(std::optional<DeviceConfig>()).ok);
  EXPECT_TRUE(Validate(std::optional<Adxl362Config>()).ok);
  EXPECT_TRUE(Validate(std::optional<MotionDetectionConfig>()).ok);
  EXPECT_TRUE(Validate(std::optional<SamplingConfig>()).ok);
}

TEST(DeviceConfigTest, Adxl362Rules) {
  EXPECT_EQ(Message(FullAdxl()), "ok");
  Adxl362Config no_half_bw = FullAdxl();
  no_half_bw.HalfBW.reset();
  EXPECT_EQ(Message(no_half_bw), "Adxl362 Config Error: missing fields");
  Adxl362Config odr = FullAdxl();
  odr.ODR = "30hz";
  odr.Range = "3g";  // the data rate is checked first
  EXPECT_EQ(Message(odr), "Adxl362 Config Error: unknown odr: 30hz");
  Adxl362Config range = FullAdxl();
  range.Range = "3g";
  EXPECT_EQ(Message(range), "Adxl362 Config Error: unknown range: 3g");
  // An empty low-noise text is present, not absent. It fails as unknown, with nothing after the
  // colon.
  Adxl362Config noise = FullAdxl();
  noise.LowNoise = "";
  EXPECT_EQ(Message(noise), "Adxl362 Config Error: unknown low noise config: ");
}

TEST(DeviceConfigTest, MotionDetectionNeedsAllNineFields) {
  EXPECT_EQ(Message(FullMotion()), "ok");
  MotionDetectionConfig eight = FullMotion();
  eight.MotionSampleRoundUp.reset();
  EXPECT_EQ(Message(eight), "MotionDetectionConfig Error: missing fields");
  EXPECT_EQ(Message(MotionDetectionConfig{}), "MotionDetectionConfig Error: missing fields");
}

TEST(DeviceConfigTest, SamplingRules) {
  // A default record passes. An empty sensors list fails, because only absence asks for the
  // default. A list fails on its first unknown name, here "vib3". A sensor list of "adxl362" with
  // -1 and zeros in the other fields passes.
  EXPECT_EQ(Message(SamplingConfig{}), "ok");
  EXPECT_EQ(Message(SamplingConfig{std::vector<std::string>{}, {}, {}, {}}),
            "Sensors array must contain sensors. if deafault is needed the field must be ommited from configuration");
  EXPECT_EQ(Message(SamplingConfig{std::vector<std::string>{"vib0", "vib3"}, {}, {}, {}}), "unknown sensor name: vib3");
  EXPECT_EQ(Message(SamplingConfig{std::vector<std::string>{"adxl362"}, -1, 0, 0}), "ok");
}

TEST(DeviceConfigTest, DeviceConfigChecksPartsInOrderThenWorkMode) {
  EXPECT_EQ(Message(DeviceConfig{"normal", {}, {}, {}}), "ok");
  EXPECT_EQ(Message(DeviceConfig{"sometimes", {}, {}, {}}), "invalid work mode: work mode: sometimes is not supported");
  Adxl362Config bad_adxl = FullAdxl();
  bad_adxl.ODR = "1hz";
  // Motion detection is all absent and the ADXL362 data rate is bad, yet the motion error is the
  // one reported.
  EXPECT_EQ(Message(DeviceConfig{"sometimes", bad_adxl, MotionDetectionConfig{}, {}}),
            "MotionDetectionConfig Error: missing fields");
  EXPECT_EQ(Message(DeviceConfig{"sometimes", bad_adxl, FullMotion(), {}}), "Adxl362 Config Error: unknown odr: 1hz");
  // A bad sensor list is reported ahead of the unsupported work mode.
  EXPECT_EQ(Message(DeviceConfig{"sometimes", FullAdxl(), FullMotion(),
                                 SamplingConfig{std::vector<std::string>{}, {}, {}, {}}}),
            "Sensors array must contain sensors. if deafault is needed the field must be ommited from configuration");
}

}  // namespace
}  // namespace tyvo::configurator::models
