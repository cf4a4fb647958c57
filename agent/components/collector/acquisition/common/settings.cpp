/*
 * Formats sensor configurations, fills in device defaults, reads the endpoint sampling settings
 * from configuration, and turns numbers into the bounded unsigned values that the endpoint fields
 * hold. String gives the values alone in braces, and NamedString pairs each value with its field
 * name. GetUintConfig parses decimal text within a given bit size. The Saturate helpers clamp to
 * 16 bits and log a warning rather than fail.
 */
#include "agent/components/collector/acquisition/common/settings.h"

#include <limits>

#include "agent/config/shared_defaults.h"
#include "libs/base/text.h"

namespace tyvo::acquisition {

std::string MotionDetectionCfg::String() const {
  return Format("{%v %v %v %v %v %v %v %v %v}", ActivityThreshold, ActivityTimespan, InactivityThreshold,
                InactivityTimespan, WakeupMode, MachineOnWindow, MachineOnTh, MotionSampleDelay, MotionSampleRoundUp);
}

std::string MotionDetectionCfg::NamedString() const {
  return Format(
      "{ActivityThreshold:%v ActivityTimespan:%v InactivityThreshold:%v InactivityTimespan:%v WakeupMode:%v "
      "MachineOnWindow:%v MachineOnTh:%v MotionSampleDelay:%v MotionSampleRoundUp:%v}",
      ActivityThreshold, ActivityTimespan, InactivityThreshold, InactivityTimespan, WakeupMode, MachineOnWindow,
      MachineOnTh, MotionSampleDelay, MotionSampleRoundUp);
}

std::string Adxl362Cfg::String() const { return Format("{%v %v %v %v}", ODR, Range, HalfBW, LowNoise); }

std::string Adxl362Cfg::NamedString() const {
  return Format("{ODR:%v Range:%v HalfBW:%v LowNoise:%v}", ODR, Range, HalfBW, LowNoise);
}

std::string SampleSensorsCfg::String() const { return Format("{%v}", SensorsBitmap); }

std::string SampleSensorsCfg::NamedString() const { return Format("{SensorsBitmap:%v}", SensorsBitmap); }

void DefaultMotionDetectionConfig(MotionDetectionCfg& cfg) {
  cfg = MotionDetectionCfg{.ActivityThreshold = 80,
                           .ActivityTimespan = 0,
                           .InactivityThreshold = 20,
                           .InactivityTimespan = 400,
                           .WakeupMode = 0,
                           .MachineOnWindow = 4000,
                           .MachineOnTh = 10,
                           .MotionSampleDelay = 0,
                           .MotionSampleRoundUp = 0};
}

void DefaultAdxl362Config(Adxl362Cfg& cfg) { cfg = Adxl362Cfg{}; }

// vib0, vib1, vib2, mag and temperature.
void DefaultSampleSensorsConfig(SampleSensorsCfg& cfg) { cfg.SensorsBitmap = 0x1F; }

void PerEpCFG::DefaultDeviceConfig() {
  DefaultMotionDetectionConfig(MotionDetection);
  DefaultAdxl362Config(Adxl362);
  DefaultSampleSensorsConfig(SampleSensors);
  DefaultWorkMode();
}

EndpointCfg InitEndpointConfig(const config::Config& view) {
  // Keys are looked up under the endpoint suffix and then the sampling suffix; each value falls
  // back to a shared default and is kept as text.
  config::Config endpoint = view.WithKeySuffix("endpoint");
  config::Config sampling = endpoint.WithKeySuffix("sampling");
  EndpointCfg cfg;
  cfg.SamplingFrequency = sampling.V("frequency")
                              .Default(config::defaults::kSamplingFrequency)
                              .Usage("endpoint sampling frequency")
                              .String();
  cfg.SampleDuration =
      sampling.V("duration").Default(config::defaults::kSamplingDuration).Usage("endpoint sample duration").String();
  cfg.SamplingInterval =
      sampling.V("interval").Default(config::defaults::kSamplingInterval).Usage("endpoint sampling interval").String();
  cfg.Clock = endpoint.V("clock").Default(0).Usage("endpoint clock").String();
  return cfg;
}

UintConfig GetUintConfig(std::string_view text, int bit_size) {
  // This is the largest value that bit_size bits can hold. A bit_size of 64 or more takes the full
  // range, because shifting a 64-bit one by 64 is undefined.
  const std::uint64_t max =
      bit_size >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bit_size) - 1;
  // Only decimal digits are accepted, so empty text, a sign or a space is a syntax error with
  // value 0.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return {0, Error(Format("strconv.ParseUint: parsing %q: invalid syntax", text))};
  }
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks value * 10 + digit <= max before computing it, so nothing wraps. For bit_size 8 and
    // the text "256", the value 25 exceeds (255 - 6) / 10 = 24, so the result is 255 with an
    // out-of-range error. "255" passes because 25 is not above 250 / 10.
    if (value > (max - digit) / 10)
      return {max, Error(Format("strconv.ParseUint: parsing %q: value out of range", text))};
    value = value * 10 + digit;
  }
  return {value, Error()};
}

std::uint16_t SaturateUint16(std::uint64_t value, std::string_view what, const logging::Logger& log) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint16_t>::max();
  // Values above 65535 become 65535, and a warning names what was clamped.
  if (value <= kMax) return static_cast<std::uint16_t>(value);
  log.Warning("%s of %d does not fit 16 bits, using %d", what, value, kMax);
  return static_cast<std::uint16_t>(kMax);
}

std::uint16_t SaturateSeconds16(Duration d, std::string_view what, const logging::Logger& log) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // Negative durations clamp to 0, and the cast to whole seconds truncates, so 1.9s gives 1.
  return SaturateUint16(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds), what, log);
}

}  // namespace tyvo::acquisition
