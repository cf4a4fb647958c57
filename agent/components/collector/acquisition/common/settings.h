// An endpoint's settings: the node-wide ones from the configuration file (EndpointCfg) and the
// endpoint's own device configuration (PerEpCFG), with their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/config/config.h"
#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::acquisition {

// Field order and widths are also the endpoint's byte layout of the setting.
struct MotionDetectionCfg {
  std::uint16_t ActivityThreshold = 0;
  std::uint16_t ActivityTimespan = 0;
  std::uint16_t InactivityThreshold = 0;
  std::uint16_t InactivityTimespan = 0;
  std::uint8_t WakeupMode = 0;
  std::uint16_t MachineOnWindow = 0;
  std::uint16_t MachineOnTh = 0;
  std::uint16_t MotionSampleDelay = 0;
  std::uint16_t MotionSampleRoundUp = 0;

  std::string String() const;       // "{80 0 20 ...}"
  std::string NamedString() const;  // "{ActivityThreshold:80 ...}"
  friend bool operator==(const MotionDetectionCfg&, const MotionDetectionCfg&) = default;
};

// ADXL362 accelerometer codes.
struct Adxl362Cfg {
  std::uint8_t ODR = 0;
  std::uint8_t Range = 0;
  std::uint8_t HalfBW = 0;
  std::uint8_t LowNoise = 0;

  std::string String() const;
  std::string NamedString() const;
  friend bool operator==(const Adxl362Cfg&, const Adxl362Cfg&) = default;
};

// Bit n selects the sensor of the n-th name of ConvertSensorsStrToBitmap.
struct SampleSensorsCfg {
  std::uint16_t SensorsBitmap = 0;

  std::string String() const;
  std::string NamedString() const;
  friend bool operator==(const SampleSensorsCfg&, const SampleSensorsCfg&) = default;
};

struct SamplingCfg {
  Duration SamplingIntervalSec{0};
  std::uint16_t SamplingFreqHz = 0;
  Duration SamplingDurationSec{0};

  friend bool operator==(const SamplingCfg&, const SamplingCfg&) = default;
};

struct PerEpCFG {
  MotionDetectionCfg MotionDetection;
  Adxl362Cfg Adxl362;
  SampleSensorsCfg SampleSensors;
  SamplingCfg Sampling;
  std::uint16_t WorkMode = 0;

  // Everything but Sampling to its default.
  void DefaultDeviceConfig();
  void DefaultWorkMode() { WorkMode = 0; }

  friend bool operator==(const PerEpCFG&, const PerEpCFG&) = default;
};

void DefaultMotionDetectionConfig(MotionDetectionCfg& cfg);
void DefaultAdxl362Config(Adxl362Cfg& cfg);
void DefaultSampleSensorsConfig(SampleSensorsCfg& cfg);

// The node-wide endpoint settings; each a decimal text read with GetUintConfig.
struct EndpointCfg {
  config::StringVar SamplingFrequency;  // Hz
  config::StringVar SampleDuration;     // seconds
  config::StringVar SamplingInterval;   // seconds
  config::StringVar Clock;              // nanoseconds since 1970; 0 means the time of writing
};

// Declares endpoint.sampling.frequency, endpoint.sampling.duration, endpoint.sampling.interval
// and endpoint.clock under `view`.
EndpointCfg InitEndpointConfig(const config::Config& view);

// A decimal unsigned number that fits `bit_size` bits. On a range error `value` is the largest
// number of that size, on a syntax error 0.
struct UintConfig {
  std::uint64_t value = 0;
  Error error;
};
UintConfig GetUintConfig(std::string_view text, int bit_size);

// A setting for a 16-bit field: values above 65535 become 65535 with a warning line naming
// `what`, so an oversized setting never wraps to a small one.
std::uint16_t SaturateUint16(std::uint64_t value, std::string_view what, const logging::Logger& log);
// Whole seconds of `d` for a 16-bit field, saturated the same way (negative durations give 0).
std::uint16_t SaturateSeconds16(Duration d, std::string_view what, const logging::Logger& log);

}  // namespace tyvo::acquisition
