/*
 * Tests the JSON form of device configurations. A round trip keeps present zero, false, empty and
 * 32-bit extreme values apart from absent fields and reproduces the input text exactly. Null and
 * unknown members read as an empty record. Type and range errors name their dotted path and leave
 * the target record unchanged.
 */
#include "agent/components/configurator/models/device_config_json.h"

#include <gtest/gtest.h>

namespace tyvo::configurator::models {
namespace {

TEST(DeviceConfigJsonTest, RoundTripKeepsZeroApartFromAbsent) {
  // The members appear in the order ToJson writes them, so the final dump can equal this text. The
  // integers are the two 32-bit bounds, -2147483648 and 2147483647.
  const char* text = R"({"workMode":"normal","adxl362Config":{"odr":"25hz","halfBW":false},)"
                     R"("motionDetection":{"activityThreshold":0,"wakeupMode":true,"motionSampleRoundUp":-2147483648},)"
                     R"("samplingConfig":{"sensors":[],"samplingFreqHz":2147483647}})";
  DeviceConfig config;
  ASSERT_TRUE(FromJson(nlohmann::json::parse(text), config).ok());
  EXPECT_EQ(config.Adxl362->HalfBW, false);
  EXPECT_FALSE(config.Adxl362->Range.has_value());
  EXPECT_EQ(config.MotionDetection->ActivityThreshold, 0);
  EXPECT_FALSE(config.MotionDetection->ActivityTimespan.has_value());
  EXPECT_TRUE(config.Sampling->Sensors->empty());
  EXPECT_EQ(ToJson(config).dump(), text);
}

TEST(DeviceConfigJsonTest, NullAndUnknownMembersReadAsAbsent) {
  DeviceConfig config;
  ASSERT_TRUE(FromJson(nlohmann::json::parse(R"({"workMode":null,"adxl362Config":null,"other":1})"), config).ok());
  // The null members and the unknown "other" member leave every field absent. The record then
  // equals a default one and dumps as an empty object.
  EXPECT_EQ(config, DeviceConfig{});
  EXPECT_EQ(ToJson(config).dump(), "{}");
}

TEST(DeviceConfigJsonTest, WrongTypesAreErrorsNamingThePath) {
  struct Case {
    const char* text;
    const char* error;
  };
  // 2147483648 is one above the largest 32-bit integer, and 1.5 is not an integer, so both fail
  // the same check. A bad array element is named by its index, as in sensors[1].
  const Case cases[] = {
      {R"([])", "deviceConfig: expected an object, found array"},
      {R"({"workMode":2})", "deviceConfig.workMode: expected a text, found number"},
      {R"({"adxl362Config":{"halfBW":"yes"}})", "deviceConfig.adxl362Config.halfBW: expected a boolean, found string"},
      {R"({"samplingConfig":{"samplingFreqHz":2147483648}})",
       "deviceConfig.samplingConfig.samplingFreqHz: expected a 32-bit integer, found 2147483648"},
      {R"({"motionDetection":{"activityTimespan":1.5}})",
       "deviceConfig.motionDetection.activityTimespan: expected a 32-bit integer, found 1.5"},
      {R"({"samplingConfig":{"sensors":["vib0",3]}})",
       "deviceConfig.samplingConfig.sensors[1]: expected a text, found number"},
  };
  for (const Case& c : cases) {
    // Each case starts from a record whose work mode is set. That lets the loop check that a
    // failed read leaves the record as it was.
    DeviceConfig config{"normal", {}, {}, {}};
    Error error = FromJson(nlohmann::json::parse(c.text), config);
    EXPECT_EQ(error.message(), c.error) << c.text;
    EXPECT_EQ(config.WorkMode, "normal") << "left unchanged";
  }
}

}  // namespace
}  // namespace tyvo::configurator::models
