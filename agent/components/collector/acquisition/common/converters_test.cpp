/*
 * Checks the converter tables by value: texts that map, texts in the wrong case or absent from a
 * table, and missing values, each with its exact expected message.
 */
#include "agent/components/collector/acquisition/common/converters.h"

#include <gtest/gtest.h>

namespace tyvo::acquisition {
namespace {

using Text = std::optional<std::string>;
using Convert8 = Result<std::uint8_t> (*)(const Text&);

TEST(Converters, ByteCodeTables) {
  struct Case {
    Convert8 convert;
    Text input;
    std::uint8_t code;  // when there is no error
    const char* error;  // empty: no error
  };
  const Case cases[] = {
      {ConvertODRStrToVal, "12.5hz", 0, ""},
      {ConvertODRStrToVal, "400hz", 5, ""},
      {ConvertODRStrToVal, "12.5Hz", 0, "unknown odr: 12.5Hz"},
      {ConvertODRStrToVal, std::nullopt, 0, "odr is nil"},
      {ConvertRangeStrToVal, "8g", 2, ""},
      {ConvertRangeStrToVal, "16g", 0, "unknown range: 16g"},
      {ConvertRangeStrToVal, std::nullopt, 0, "range is nil"},
      {ConvertLowNoiseStrToVal, "ultra_low", 2, ""},
      {ConvertLowNoiseStrToVal, "high", 0, "unknown low noise config: high"},
      {ConvertLowNoiseStrToVal, std::nullopt, 0, "low noise is nil"},
  };
  for (const Case& c : cases) {
    Result<std::uint8_t> code = c.convert(c.input);
    // The code is compared only on success. A success is expected to carry an empty error message,
    // which is why those cases list "".
    if (code.ok()) {
      EXPECT_EQ(*code, c.code) << c.input.value_or("<nil>");
    }
    EXPECT_EQ(code.error().message(), c.error) << c.input.value_or("<nil>");
  }
}

TEST(Converters, WorkModeHasNoTextForOnDemand) {
  EXPECT_EQ(ConvertWorkModeStrToVal(Text("motionDetection")).value(), 2);
  EXPECT_EQ(ConvertWorkModeStrToVal(Text("sampleOnMachineOn")).value(), 3);
  // "onDemand" is in no table, so it is refused like any unknown mode.
  EXPECT_EQ(ConvertWorkModeStrToVal(Text("onDemand")).error().message(), "work mode: onDemand is not supported");
  EXPECT_EQ(ConvertWorkModeStrToVal(std::nullopt).error().message(), "work mode: is nil");
}

TEST(Converters, SensorBitmap) {
  using Names = std::optional<std::vector<std::string>>;
  // The five names set bits 0 to 4, giving 1+2+4+8+16 = 31; adxl362 alone is bit 5, giving 32.
  EXPECT_EQ(ConvertSensorsStrToBitmap(Names({"vib0", "vib1", "vib2", "mag", "temperature"})).value(), 31);
  EXPECT_EQ(ConvertSensorsStrToBitmap(Names({"adxl362"})).value(), 32);
  EXPECT_EQ(ConvertSensorsStrToBitmap(Names(std::vector<std::string>{})).error().message(), "no sensors selected");
  // One unknown name fails the whole list, even after a known one.
  EXPECT_EQ(ConvertSensorsStrToBitmap(Names({"vib0", "vib3"})).error().message(), "unknown sensor name: vib3");
  EXPECT_EQ(ConvertSensorsStrToBitmap(std::nullopt).error().message(), "sensors list is nil");
}

}  // namespace
}  // namespace tyvo::acquisition
