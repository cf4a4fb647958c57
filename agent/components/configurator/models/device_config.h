// The settings requested for one endpoint: work mode, ADXL362 accelerometer, motion detection
// and sampling. They come with an endpoint entry of the configuration file (discovery.endpoints)
// and of the remote configuration document.
//
// Every field is optional, and "absent" is kept apart from "present with 0, false or an empty
// text": an absent field leaves the endpoint's own setting alone, a present one sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/config/decode.h"
#include "agent/utils/structs/field_table.h"

namespace tyvo::configurator::models {

// The outcome of a Validate: ok, or not with a message.
struct Validation {
  bool ok = true;
  std::string message;
  static Validation Failed(std::string message) { return {false, std::move(message)}; }
};

struct Adxl362Config {
  std::optional<std::string> ODR;       // "odr": "12.5hz" ... "400hz"
  std::optional<std::string> Range;     // "range": "2g", "4g", "8g"
  std::optional<bool> HalfBW;           // "halfBW"
  std::optional<std::string> LowNoise;  // "lowNoise": "normal", "low", "ultra_low"

  friend bool operator==(const Adxl362Config&, const Adxl362Config&) = default;
};

struct MotionDetectionConfig {
  std::optional<std::int32_t> ActivityThreshold;    // "activityThreshold"
  std::optional<std::int32_t> ActivityTimespan;     // "activityTimespan"
  std::optional<std::int32_t> InactivityThreshold;  // "inactivityThreshold"
  std::optional<std::int32_t> InactivityTimespan;   // "inactivityTimespan"
  std::optional<bool> WakeupMode;                   // "wakeupMode"
  std::optional<std::int32_t> MachineOnWindow;      // "machineOnWindow"
  std::optional<std::int32_t> MachineOnThreshold;   // "machineOnThreshold"
  std::optional<std::int32_t> MotionSampleDelay;    // "motionSampleDelay"
  std::optional<std::int32_t> MotionSampleRoundUp;  // "motionSampleRoundUp"

  friend bool operator==(const MotionDetectionConfig&, const MotionDetectionConfig&) = default;
};

struct SamplingConfig {
  std::optional<std::vector<std::string>>
      Sensors;  // "sensors": "vib0", "vib1", "vib2", "mag", "temperature", "adxl362"
  std::optional<std::int32_t> SamplingIntervalSec;  // "samplingIntervalSec"
  std::optional<std::int32_t> SamplingFreqHz;       // "samplingFreqHz"
  std::optional<std::int32_t> SamplingDurationSec;  // "samplingDurationSec"

  friend bool operator==(const SamplingConfig&, const SamplingConfig&) = default;
};

struct DeviceConfig {
  std::optional<std::string> WorkMode;                   // "workMode": "normal", "motionDetection", "sampleOnMachineOn"
  std::optional<Adxl362Config> Adxl362;                  // "adxl362Config"
  std::optional<MotionDetectionConfig> MotionDetection;  // "motionDetection"
  std::optional<SamplingConfig> Sampling;                // "samplingConfig"

  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

// The rules, first failure first. An absent record is valid.
// Motion detection: all nine fields or "MotionDetectionConfig Error: missing fields".
Validation Validate(const std::optional<MotionDetectionConfig>& config);
// ADXL362: all four fields ("Adxl362 Config Error: missing fields"), then the ODR, range and
// low-noise texts known ("Adxl362 Config Error: unknown odr: 30hz").
Validation Validate(const std::optional<Adxl362Config>& config);
// Sampling: a sensor list that is present must be neither empty nor hold an unknown name.
Validation Validate(const std::optional<SamplingConfig>& config);
// The three parts above in the order motion detection, ADXL362, sampling, then the work mode.
Validation Validate(const std::optional<DeviceConfig>& config);

// Field keys for decoding from the configuration file (agent/config/decode.h).
inline auto DecodeFields(Adxl362Config& c) {
  using config::Field;
  return std::tuple(Field{"odr", c.ODR}, Field{"range", c.Range}, Field{"halfBW", c.HalfBW},
                    Field{"lowNoise", c.LowNoise});
}
inline auto DecodeFields(MotionDetectionConfig& c) {
  using config::Field;
  return std::tuple(Field{"activityThreshold", c.ActivityThreshold}, Field{"activityTimespan", c.ActivityTimespan},
                    Field{"inactivityThreshold", c.InactivityThreshold},
                    Field{"inactivityTimespan", c.InactivityTimespan}, Field{"wakeupMode", c.WakeupMode},
                    Field{"machineOnWindow", c.MachineOnWindow}, Field{"machineOnThreshold", c.MachineOnThreshold},
                    Field{"motionSampleDelay", c.MotionSampleDelay},
                    Field{"motionSampleRoundUp", c.MotionSampleRoundUp});
}
inline auto DecodeFields(SamplingConfig& c) {
  using config::Field;
  return std::tuple(Field{"sensors", c.Sensors}, Field{"samplingIntervalSec", c.SamplingIntervalSec},
                    Field{"samplingFreqHz", c.SamplingFreqHz}, Field{"samplingDurationSec", c.SamplingDurationSec});
}
inline auto DecodeFields(DeviceConfig& c) {
  using config::Field;
  return std::tuple(Field{"workMode", c.WorkMode}, Field{"adxl362Config", c.Adxl362},
                    Field{"motionDetection", c.MotionDetection}, Field{"samplingConfig", c.Sampling});
}

// Field tables for the record-to-map conversion (the configurator writes an endpoint's device
// configuration into the configuration file): the declared names, tagged with the keys above.
inline auto StructFields(Adxl362Config& c) {
  using structs::Def;
  return std::tuple(Def{"ODR", "odr,omitempty", c.ODR}, Def{"Range", "range,omitempty", c.Range},
                    Def{"HalfBW", "halfBW,omitempty", c.HalfBW}, Def{"LowNoise", "lowNoise,omitempty", c.LowNoise});
}
inline auto StructFields(MotionDetectionConfig& c) {
  using structs::Def;
  return std::tuple(Def{"ActivityThreshold", "activityThreshold,omitempty", c.ActivityThreshold},
                    Def{"ActivityTimespan", "activityTimespan,omitempty", c.ActivityTimespan},
                    Def{"InactivityThreshold", "inactivityThreshold,omitempty", c.InactivityThreshold},
                    Def{"InactivityTimespan", "inactivityTimespan,omitempty", c.InactivityTimespan},
                    Def{"WakeupMode", "wakeupMode,omitempty", c.WakeupMode},
                    Def{"MachineOnWindow", "machineOnWindow,omitempty", c.MachineOnWindow},
                    Def{"MachineOnThreshold", "machineOnThreshold,omitempty", c.MachineOnThreshold},
                    Def{"MotionSampleDelay", "motionSampleDelay,omitempty", c.MotionSampleDelay},
                    Def{"MotionSampleRoundUp", "motionSampleRoundUp,omitempty", c.MotionSampleRoundUp});
}
inline auto StructFields(SamplingConfig& c) {
  using structs::Def;
  return std::tuple(Def{"Sensors", "sensors,omitempty", c.Sensors},
                    Def{"SamplingIntervalSec", "samplingIntervalSec,omitempty", c.SamplingIntervalSec},
                    Def{"SamplingFreqHz", "samplingFreqHz,omitempty", c.SamplingFreqHz},
                    Def{"SamplingDurationSec", "samplingDurationSec,omitempty", c.SamplingDurationSec});
}
inline auto StructFields(DeviceConfig& c) {
  using structs::Def;
  return std::tuple(Def{"WorkMode", "workMode,omitempty", c.WorkMode},
                    Def{"Adxl362", "adxl362Config,omitempty", c.Adxl362},
                    Def{"MotionDetection", "motionDetection,omitempty", c.MotionDetection},
                    Def{"Sampling", "samplingConfig,omitempty", c.Sampling});
}

}  // namespace tyvo::configurator::models
