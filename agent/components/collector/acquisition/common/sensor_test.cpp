/*
 * Checks each sensor kind against its name, adapter code and chip name, as well as out-of-range
 * codes, the chip lookup that depends on revision, and parsing of kind and axis names.
 */
#include "agent/components/collector/acquisition/common/sensor.h"

#include <gtest/gtest.h>

namespace tyvo::acquisition {
namespace {

TEST(SensorType, TableOfKinds) {
  struct Case {
    std::uint8_t code;
    const char* text;
    std::int8_t adapter;
    const char* chip;
  };
  const Case cases[] = {
      {1, "vibration", 0, "ST_IIS3DWB"}, {2, "temp", 2, "NCP15WB473F03RC"},  {3, "magnetic", 4, "HONEYWELL_SS495A"},
      {4, "current", -1, "current"},     {5, "ultrasonic", 1, "ultrasonic"}, {6, "lvb", 7, "ANALOGDEVICES_ADXL362"},
      {0, "unknown", -1, "unknown"},     {9, "unknown", -1, "unknown"},
  };
  for (const Case& c : cases) {
    SensorType type{c.code};
    EXPECT_EQ(type.String(), c.text) << int(c.code);
    EXPECT_EQ(type.MarshalText(), c.text);
    EXPECT_EQ(type.AdapterSensorType(), c.adapter) << int(c.code);
    // Every case uses the same revision, so the vibration row holds the chip for that revision;
    // codes 0 and 9 fall outside the table.
    EXPECT_EQ(type.Version("tyvo_ep2"), c.chip) << int(c.code);
  }
}

TEST(SensorType, VibrationChipDependsOnRevision) {
  EXPECT_EQ(kSensorVibration.Version("sarn_alpha"), "ANALOGDEVICES_ADXL1002-50_1");
  EXPECT_EQ(kSensorVibration.Version("tyvo_ep3"), "unknown");
}

TEST(SensorType, ParsesExactNamesOnly) {
  for (std::uint8_t code = 1; code <= 6; ++code) {
    // Each named code's String must parse back to the same code.
    auto parsed = SensorTypeFromString(SensorType{code}.String());
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->code, code);
  }
  EXPECT_EQ(SensorTypeFromString("Vibration").error().message(), "Vibration is an invalid sensor type");
  EXPECT_FALSE(SensorTypeFromString("unknown").ok());
}

TEST(SensorAxis, TextsAndParsing) {
  EXPECT_EQ(SensorAxis{0}.String(), "");
  EXPECT_EQ(SensorAxis{3}.String(), "axial");
  // Code 4 is past the axis table.
  EXPECT_EQ(SensorAxis{4}.String(), "unknown");
  auto empty = SensorAxisFromString("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->code, 0);
  EXPECT_EQ(SensorAxisFromString("horizontal")->code, 2);
  // A failed axis parse carries the sensor-type message, because the axis lookup reuses it.
  EXPECT_EQ(SensorAxisFromString("up").error().message(), "up is an invalid sensor type");
}

}  // namespace
}  // namespace tyvo::acquisition
