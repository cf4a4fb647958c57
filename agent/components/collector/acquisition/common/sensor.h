// The sensor vocabulary of endpoints: kinds of sensors and the axis they are mounted on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::acquisition {

// The kind of a sensor as the endpoint reports it. Codes without a name print as "unknown".
struct SensorType {
  std::uint8_t code = 0;

  std::string String() const;
  std::string MarshalText() const { return String(); }
  // The sensor-type code of the cloud formats; -1 for kinds the cloud has no code for.
  std::int8_t AdapterSensorType() const;
  // The chip behind the sensor on an endpoint of the given hardware revision.
  std::string Version(std::string_view hw_revision) const;

  friend bool operator==(const SensorType&, const SensorType&) = default;
};

inline constexpr SensorType kSensorVibration{1};
inline constexpr SensorType kSensorTemp{2};
inline constexpr SensorType kSensorMagnetic{3};
inline constexpr SensorType kSensorCurrent{4};
inline constexpr SensorType kSensorUltrasonic{5};
inline constexpr SensorType kSensorLvb{6};

// Where a sensor points; 0 means not given and prints as the empty text.
struct SensorAxis {
  std::uint8_t code = 0;

  std::string String() const;
  std::string MarshalText() const { return String(); }

  friend bool operator==(const SensorAxis&, const SensorAxis&) = default;
};

// Exact, case-sensitive names: "vibration", "temp", "magnetic", "current", "ultrasonic", "lvb".
Result<SensorType> SensorTypeFromString(std::string_view text);
// "", "vertical", "horizontal" or "axial".
Result<SensorAxis> SensorAxisFromString(std::string_view text);

}  // namespace tyvo::acquisition
