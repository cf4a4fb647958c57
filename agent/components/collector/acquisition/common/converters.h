// Texts of a device configuration turned into the codes the endpoint understands. On any error
// a converter gives 0 with the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::acquisition {

template <typename T>
using Converted = std::pair<T, Error>;

// "12.5hz" 0, "25hz" 1, "50hz" 2, "100hz" 3, "200hz" 4, "400hz" 5.
Converted<std::uint8_t> ConvertODRStrToVal(const std::optional<std::string>& text);
// "2g" 0, "4g" 1, "8g" 2.
Converted<std::uint8_t> ConvertRangeStrToVal(const std::optional<std::string>& text);
// "normal" 0, "low" 1, "ultra_low" 2.
Converted<std::uint8_t> ConvertLowNoiseStrToVal(const std::optional<std::string>& text);
// "normal" 0, "motionDetection" 2, "sampleOnMachineOn" 3.
Converted<std::uint16_t> ConvertWorkModeStrToVal(const std::optional<std::string>& text);
// "vib0", "vib1", "vib2", "mag", "temperature", "adxl362" to bits 0 to 5.
Converted<std::uint16_t> ConvertSensorsStrToBitmap(const std::optional<std::vector<std::string>>& names);

}  // namespace tyvo::acquisition
