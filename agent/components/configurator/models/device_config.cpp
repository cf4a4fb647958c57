/*
 * Checks each optional part of an endpoint's device configuration and returns the first failure,
 * or an ok Validation. An absent record or part is always valid. The DeviceConfig check runs the
 * motion-detection, ADXL362 and sampling checks, then the work mode. Only the Convert* helpers
 * decide which texts are known.
 */
#include "agent/components/configurator/models/device_config.h"

#include "agent/components/collector/acquisition/common/converters.h"
#include "libs/base/text.h"

namespace tyvo::configurator::models {

Validation Validate(const std::optional<MotionDetectionConfig>& config) {
  if (!config) return {};
  const MotionDetectionConfig& c = *config;
  // All nine fields must be present; their values, including 0 or false, are not checked.
  bool complete = c.ActivityThreshold && c.ActivityTimespan && c.InactivityThreshold && c.InactivityTimespan &&
                  c.WakeupMode && c.MachineOnWindow && c.MachineOnThreshold && c.MotionSampleDelay &&
                  c.MotionSampleRoundUp;
  if (!complete) return Validation::Failed("MotionDetectionConfig Error: missing fields");
  return {};
}

Validation Validate(const std::optional<Adxl362Config>& config) {
  if (!config) return {};
  const Adxl362Config& c = *config;
  if (!c.ODR || !c.Range || !c.HalfBW || !c.LowNoise) return Validation::Failed("Adxl362 Config Error: missing fields");
  // Each converter runs only while the previous ones passed, so an unknown ODR hides a bad range.
  // HalfBW only has to be present.
  Error error = acquisition::ConvertODRStrToVal(c.ODR).error();
  if (error.ok()) error = acquisition::ConvertRangeStrToVal(c.Range).error();
  if (error.ok()) error = acquisition::ConvertLowNoiseStrToVal(c.LowNoise).error();
  if (!error.ok()) return Validation::Failed("Adxl362 Config Error: " + error.message());
  return {};
}

Validation Validate(const std::optional<SamplingConfig>& config) {
  if (!config || !config->Sensors) return {};
  if (config->Sensors->empty()) {
    return Validation::Failed(
        "Sensors array must contain sensors. if deafault is needed the field must be ommited from configuration");
  }
  if (Error error = acquisition::ConvertSensorsStrToBitmap(config->Sensors).error(); !error.ok()) {
    return Validation::Failed(error.message());
  }
  return {};
}

Validation Validate(const std::optional<DeviceConfig>& config) {
  if (!config) return {};
  // All three part checks are built before the loop, so each one runs, but the first failure in
  // this order is returned.
  for (Validation part : {Validate(config->MotionDetection), Validate(config->Adxl362), Validate(config->Sampling)}) {
    if (!part.ok) return part;
  }
  if (config->WorkMode) {
    if (Error error = acquisition::ConvertWorkModeStrToVal(config->WorkMode).error(); !error.ok()) {
      return Validation::Failed(Format("invalid work mode: %s", error.message()));
    }
  }
  return {};
}

}  // namespace tyvo::configurator::models
