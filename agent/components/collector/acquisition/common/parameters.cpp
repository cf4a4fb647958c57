/*
 * Renders settings and configuration reports as text for the log. Each parameter class formats its
 * own value. EndpointConfigInstance::String lists each setting as {Configured:... Actual:...},
 * using a value's NamedString when its type has one and ToText otherwise. TimeParameter::Val is
 * the only method that changes a value: it turns the Unix epoch into the current time.
 */
#include "agent/components/collector/acquisition/common/parameters.h"

#include "libs/base/text.h"

namespace tyvo::acquisition {
namespace {

template <typename T>
std::string Named(const T& value) {
  // Chosen at compile time, so types with NamedString print with their field names and all others
  // print as plain text.
  if constexpr (requires { value.NamedString(); }) {
    return value.NamedString();
  } else {
    return ToText(value);
  }
}

template <typename T>
std::string InstanceText(const ConfigInstance<T>& instance) {
  return "{Configured:" + Named(instance.Configured) + " Actual:" + Named(instance.Actual) + "}";
}

}  // namespace

std::string Uint16Parameter::String() const { return ToText(Value); }

std::string DurationParameter::String() const { return FormatDuration(Value); }

std::string TimeParameter::String() const { return Value.String(); }

ParameterValue TimeParameter::Val() const {
  // Each call reads the clock anew, so two calls can differ, while String still prints the epoch.
  if (Value == Timestamp::FromUnix(0)) return Timestamp::Now();
  return Value;
}

std::string MotionDetectionCfgParameter::String() const {
  // Seven comma-separated fields, without their names.
  return Format("%v,%v,%v,%v,%v,%v,%v", Value.ActivityThreshold, Value.ActivityTimespan, Value.InactivityThreshold,
                Value.InactivityTimespan, Value.WakeupMode, Value.MachineOnTh, Value.MachineOnWindow);
}

std::string Adxl362CfgParameter::String() const {
  return Format("%v,%v,%v,%v", Value.ODR, Value.Range, Value.HalfBW, Value.LowNoise);
}

std::string SampleSensorsCfgParameter::String() const { return ToText(Value.SensorsBitmap); }

std::string EndpointConfigInstance::String() const {
  return "{EndpointID:" + EndpointID + " ConfigTime:" + ConfigTime.String() +
         " SamplingFrequency:" + InstanceText(SamplingFrequency) + " SampleDuration:" + InstanceText(SampleDuration) +
         " SamplingInterval:" + InstanceText(SamplingInterval) + " Clock:" + InstanceText(Clock) +
         " MotionDetectionCfg:" + InstanceText(MotionDetectionCfg) + " Adxl362Cfg:" + InstanceText(Adxl362Cfg) +
         " SampleSensorsCfg:" + InstanceText(SampleSensorsCfg) + " WorkMode:" + InstanceText(WorkMode) + "}";
}

// Visits whichever alternative the variant holds and formats it with ToText.
std::string ValueText(const ParameterValue& value) {
  return std::visit([](const auto& v) { return ToText(v); }, value);
}

}  // namespace tyvo::acquisition
