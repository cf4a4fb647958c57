#include "agent/components/collector/acquisition/common/converters.h"

#include <gtest/gtest.h>

namespace tyvo::acquisition {
namespace {

using Text = std::optional<std::string>;
using Convert8 = Converted<std::uint8_t> (*)(const Text&);

TEST(Converters, ByteCodeTables) {
  struct Case {
    Convert8 convert;
    Text input;
    std::uint8_t code;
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
    auto [code, error] = c.convert(c.input);
    EXPECT_EQ(code, c.code) << c.input.value_or("<nil>");
    EXPECT_EQ(error.message(), c.error) << c.input.value_or("<nil>");
  }
}

TEST(Converters, WorkModeHasNoTextForOnDemand) {
  EXPECT_EQ(ConvertWorkModeStrToVal(Text("motionDetection")).first, 2);
  EXPECT_EQ(ConvertWorkModeStrToVal(Text("sampleOnMachineOn")).first, 3);
  auto [code, error] = ConvertWorkModeStrToVal(Text("onDemand"));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(error.message(), "work mode: onDemand is not supported");
  EXPECT_EQ(ConvertWorkModeStrToVal(std::nullopt).second.message(), "work mode: is nil");
}

TEST(Converters, SensorBitmap) {
  using Names = std::optional<std::vector<std::string>>;
  EXPECT_EQ(ConvertSensorsStrToBitmap(Names({"vib0", "vib1", "vib2", "mag", "temperature"})).first, 31);
  EXPECT_EQ(ConvertSensorsStrToBitmap(Names({"adxl362"})).first, 32);
  EXPECT_EQ(ConvertSensorsStrToBitmap(Names(std::vector<std::string>{})).second.message(), "no sensors selected");
  auto [bitmap, error] = ConvertSensorsStrToBitmap(Names({"vib0", "vib3"}));
  EXPECT_EQ(bitmap, 0);
  EXPECT_EQ(error.message(), "unknown sensor name: vib3");
  EXPECT_EQ(ConvertSensorsStrToBitmap(std::nullopt).second.message(), "sensors list is nil");
}

}  // namespace
}  // namespace tyvo::acquisition
