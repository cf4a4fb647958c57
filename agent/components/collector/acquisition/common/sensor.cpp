/*
 * Maps sensor and axis codes to names through two fixed tables and parses names back to codes. A
 * kind's code is its table position plus one, so code 0 and codes past the table have no kind:
 * they print as "unknown" and give adapter code -1. Axis code 0 is the empty name.
 */
#include "agent/components/collector/acquisition/common/sensor.h"

#include <array>

#include "libs/base/text.h"

namespace tyvo::acquisition {
namespace {

struct SensorKind {
  std::string_view name;
  std::int8_t adapter_code;
};

// Indexed by code - 1.
constexpr std::array<SensorKind, 6> kSensorKinds = {{
    {"vibration", 0},
    {"temp", 2},
    {"magnetic", 4},
    {"current", -1},
    {"ultrasonic", 1},
    {"lvb", 7},
}};

constexpr std::array<std::string_view, 4> kAxisNames = {"", "vertical", "horizontal", "axial"};

const SensorKind* KindOf(SensorType type) {
  // Checking code 0 first keeps the index code - 1 from going negative.
  if (type.code == 0 || type.code > kSensorKinds.size()) return nullptr;
  return &kSensorKinds[type.code - 1];
}

Error InvalidSensorType(std::string_view text) { return Error(Format("%s is an invalid sensor type", text)); }

}  // namespace

std::string SensorType::String() const {
  const SensorKind* kind = KindOf(*this);
  return std::string(kind != nullptr ? kind->name : "unknown");
}

std::int8_t SensorType::AdapterSensorType() const {
  const SensorKind* kind = KindOf(*this);
  return kind != nullptr ? kind->adapter_code : -1;
}

std::string SensorType::Version(std::string_view hw_revision) const {
  switch (code) {
    case 1:
      // Only vibration depends on the hardware revision, and an unlisted revision gives "unknown".
      if (hw_revision == "tyvo_ep2") return "ST_IIS3DWB";
      if (hw_revision == "sarn_alpha") return "ANALOGDEVICES_ADXL1002-50_1";
      return "unknown";
    case 2: return "NCP15WB473F03RC";
    case 3: return "HONEYWELL_SS495A";
    case 4: return "current";
    case 5: return "ultrasonic";
    case 6: return "ANALOGDEVICES_ADXL362";
    default: return "unknown";
  }
}

std::string SensorAxis::String() const { return std::string(code < kAxisNames.size() ? kAxisNames[code] : "unknown"); }

Result<SensorType> SensorTypeFromString(std::string_view text) {
  for (std::size_t i = 0; i < kSensorKinds.size(); ++i) {
    // The match is exact and case-sensitive. "unknown" is not in the table, so it fails to parse.
    if (kSensorKinds[i].name == text) return SensorType{static_cast<std::uint8_t>(i + 1)};
  }
  return InvalidSensorType(text);
}

Result<SensorAxis> SensorAxisFromString(std::string_view text) {
  for (std::size_t i = 0; i < kAxisNames.size(); ++i) {
    // The index becomes the code, so "" parses to 0 and "axial" to 3.
    if (kAxisNames[i] == text) return SensorAxis{static_cast<std::uint8_t>(i)};
  }
  // The endpoint firmware tools share one message for both lookups.
  return InvalidSensorType(text);
}

}  // namespace tyvo::acquisition
