// Texts of a device configuration turned into the codes the endpoint understands, or the error
// naming the text that has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::acquisition {

// "12.5hz" 0, "25hz" 1, "50hz" 2, "100hz" 3, "200hz" 4, "400hz" 5.
Result<std::uint8_t> ConvertODRStrToVal(const std::optional<std::string>& text);
// "2g" 0, "4g" 1, "8g" 2.
Result<std::uint8_t> ConvertRangeStrToVal(const std::optional<std::string>& text);
// "normal" 0, "low" 1, "ultra_low" 2.
Result<std::uint8_t> ConvertLowNoiseStrToVal(const std::optional<std::string>& text);
// "normal" 0, "motionDetection" 2, "sampleOnMachineOn" 3.
Result<std::uint16_t> ConvertWorkModeStrToVal(const std::optional<std::string>& text);
// "vib0", "vib1", "vib2", "mag", "temperature", "adxl362" to bits 0 to 5.
Result<std::uint16_t> ConvertSensorsStrToBitmap(const std::optional<std::vector<std::string>>& names);

}  // namespace tyvo::acquisition
