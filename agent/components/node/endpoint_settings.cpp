/*
 * Builds one endpoint's settings in three layers: the device defaults from DefaultDeviceConfig,
 * then the node-wide sampling keys read as 16-bit numbers, then the motion detection, ADXL362,
 * sampling and work mode parts of the entry's device configuration. Each Take helper writes only
 * its own part of PerEpCFG. It returns early when that part is absent or fails validation, so
 * earlier layers stay as they were. Signed requested numbers pass through Field16, so they clamp
 * rather than wrap.
 */
#include "agent/components/node/endpoint_settings.h"

#include <chrono>

#include "agent/components/collector/acquisition/common/converters.h"

namespace tyvo::node {

using acquisition::GetUintConfig;
using acquisition::PerEpCFG;
using configurator::models::DeviceConfig;
using configurator::models::MotionDetectionConfig;

namespace {

// GetUintConfig with 16 bits bounds the value, so the cast cannot wrap: the tests show "abc"
// giving 0 and 70000 giving 65535.
std::uint16_t NodeWide16(const config::StringVar& var) {
  return static_cast<std::uint16_t>(GetUintConfig(var.Get(), 16).value);
}

// A requested number for a 16-bit field: never wraps.
std::uint16_t Field16(std::int32_t value, std::string_view what, const logging::Logger& log) {
  // Negative values are handled here because the cast to uint64 below would turn them into huge
  // positive numbers.
  if (value < 0) {
    log.Warning("%s of %d does not fit 16 bits, using 0", what, value);
    return 0;
  }
  return acquisition::SaturateUint16(static_cast<std::uint64_t>(value), what, log);
}

// All nine fields are required; with any one missing, the whole motion detection part keeps its
// defaults.
bool Complete(const MotionDetectionConfig& m) {
  return m.ActivityThreshold && m.ActivityTimespan && m.InactivityThreshold && m.InactivityTimespan && m.WakeupMode &&
         m.MachineOnWindow && m.MachineOnThreshold && m.MotionSampleDelay && m.MotionSampleRoundUp;
}

void TakeMotionDetection(const std::optional<MotionDetectionConfig>& requested, PerEpCFG& cfg,
                         const logging::Logger& log) {
  if (!requested || !Complete(*requested)) return;
  const MotionDetectionConfig& m = *requested;
  auto& out = cfg.MotionDetection;
  out.ActivityThreshold = Field16(*m.ActivityThreshold, "activity threshold", log);
  out.ActivityTimespan = Field16(*m.ActivityTimespan, "activity timespan", log);
  out.InactivityThreshold = Field16(*m.InactivityThreshold, "inactivity threshold", log);
  out.InactivityTimespan = Field16(*m.InactivityTimespan, "inactivity timespan", log);
  // The boolean becomes 1 or 0 directly, with no range check.
  out.WakeupMode = *m.WakeupMode ? 1 : 0;
  out.MachineOnWindow = Field16(*m.MachineOnWindow, "machine on window", log);
  out.MachineOnTh = Field16(*m.MachineOnThreshold, "machine on threshold", log);
  out.MotionSampleDelay = Field16(*m.MotionSampleDelay, "motion sample delay", log);
  out.MotionSampleRoundUp = Field16(*m.MotionSampleRoundUp, "motion sample round up", log);
}

void TakeAdxl362(const DeviceConfig& requested, PerEpCFG& cfg) {
  if (!requested.Adxl362 || !configurator::models::Validate(requested.Adxl362).ok) return;
  const auto& a = *requested.Adxl362;
  auto odr = acquisition::ConvertODRStrToVal(a.ODR);
  auto range = acquisition::ConvertRangeStrToVal(a.Range);
  auto low_noise = acquisition::ConvertLowNoiseStrToVal(a.LowNoise);
  // Any failed conversion clears the whole ADXL362 part with {} instead of storing a partial set.
  if (!odr.ok() || !range.ok() || !low_noise.ok()) {
    cfg.Adxl362 = {};
    return;
  }
  cfg.Adxl362 = {*odr, *range, static_cast<std::uint8_t>(a.HalfBW.value_or(false) ? 1 : 0), *low_noise};
}

void TakeSampling(const DeviceConfig& requested, PerEpCFG& cfg, const logging::Logger& log) {
  if (!requested.Sampling || !configurator::models::Validate(requested.Sampling).ok) return;
  const auto& s = *requested.Sampling;
  // A sensor list that does not convert restores the default sensor set, while each number present
  // below is still applied on its own.
  if (Result<std::uint16_t> bitmap = acquisition::ConvertSensorsStrToBitmap(s.Sensors); bitmap.ok()) {
    cfg.SampleSensors.SensorsBitmap = *bitmap;
  } else {
    acquisition::DefaultSampleSensorsConfig(cfg.SampleSensors);
  }
  // Interval and duration are kept whole as seconds; only the frequency, a 16-bit field, is
  // clamped here.
  if (s.SamplingIntervalSec) cfg.Sampling.SamplingIntervalSec = std::chrono::seconds(*s.SamplingIntervalSec);
  if (s.SamplingFreqHz) cfg.Sampling.SamplingFreqHz = Field16(*s.SamplingFreqHz, "sampling frequency", log);
  if (s.SamplingDurationSec) cfg.Sampling.SamplingDurationSec = std::chrono::seconds(*s.SamplingDurationSec);
}

}  // namespace

PerEpCFG BuildEndpointSettings(const std::optional<DeviceConfig>& requested, const acquisition::EndpointCfg& node_wide,
                               const logging::Logger& log) {
  PerEpCFG cfg;
  cfg.DefaultDeviceConfig();
  cfg.Sampling.SamplingFreqHz = NodeWide16(node_wide.SamplingFrequency);
  cfg.Sampling.SamplingDurationSec = std::chrono::seconds(NodeWide16(node_wide.SampleDuration));
  cfg.Sampling.SamplingIntervalSec = std::chrono::seconds(NodeWide16(node_wide.SamplingInterval));
  // Without a device configuration, the defaults and node-wide values are the result.
  if (!requested) return cfg;

  TakeMotionDetection(requested->MotionDetection, cfg, log);
  TakeAdxl362(*requested, cfg);
  TakeSampling(*requested, cfg, log);
  // An unknown work mode string leaves the default work mode.
  if (Result<std::uint16_t> mode = acquisition::ConvertWorkModeStrToVal(requested->WorkMode); mode.ok()) {
    cfg.WorkMode = *mode;
  }
  return cfg;
}

}  // namespace tyvo::node
