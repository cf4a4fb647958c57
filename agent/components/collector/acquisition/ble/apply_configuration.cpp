// Writing an endpoint's settings in their fixed order, and the report of configured against
// actual values.
#include <utility>

#include "agent/components/collector/acquisition/ble/ble_endpoint.h"
#include "libs/base/text.h"
#include "libtyvo/binding/errors.h"

namespace tyvo::acquisition::ble {
namespace {

// The parameter numbers of the settings; not the library's configuration keys.
enum ParameterKey : int {
  kSamplingFrequency = 0,
  kSampleDuration = 1,
  kSamplingInterval = 2,
  kClock = 3,
  kMotionDetection = 5,
  kAdxl362 = 6,
  kSampleSensors = 7,
};

binding::MotionDetectionCfg ToBinding(const MotionDetectionCfg& c) {
  return {c.ActivityThreshold, c.ActivityTimespan, c.InactivityThreshold, c.InactivityTimespan, c.WakeupMode,
          c.MachineOnWindow,   c.MachineOnTh,      c.MotionSampleDelay,   c.MotionSampleRoundUp};
}

MotionDetectionCfg FromBinding(const binding::MotionDetectionCfg& c) {
  return {c.ActivityThreshold, c.ActivityTimespan, c.InactivityThreshold, c.InactivityTimespan, c.WakeupMode,
          c.MachineOnWindow,   c.MachineOnTh,      c.MotionSampleDelay,   c.MotionSampleRoundUp};
}

bool IsNotSupported(const Error& e) { return e.message() == "not supported"; }

}  // namespace

std::vector<std::unique_ptr<ConfigParameter>> BLEEndpoint::GenerateConfigurationParameters() {
  std::shared_lock lock(config_lock_);
  const SamplingCfg& sampling = ep_cfg_.Sampling;
  // A duration beyond the endpoint's 16-bit seconds is written as the largest it can hold.
  auto seconds16 = [&](Duration d, std::string_view what) -> Duration {
    return std::chrono::seconds(SaturateSeconds16(d, what, log_));
  };
  // A clock text that is no number gives 0, which stands for the time of writing.
  std::uint64_t clock = GetUintConfig(cfg_.Clock.Get(), 64).value;
  if (clock > static_cast<std::uint64_t>(INT64_MAX)) clock = 0;

  std::vector<std::unique_ptr<ConfigParameter>> list;
  list.push_back(std::make_unique<Uint16Parameter>(kSamplingFrequency, sampling.SamplingFreqHz));
  list.push_back(
      std::make_unique<DurationParameter>(kSampleDuration, seconds16(sampling.SamplingDurationSec, "sample duration")));
  list.push_back(std::make_unique<DurationParameter>(kSamplingInterval,
                                                     seconds16(sampling.SamplingIntervalSec, "sampling interval")));
  list.push_back(std::make_unique<TimeParameter>(
      kClock, Timestamp(Timestamp::TimePoint(std::chrono::nanoseconds(static_cast<std::int64_t>(clock))))));
  list.push_back(std::make_unique<MotionDetectionCfgParameter>(kMotionDetection, ep_cfg_.MotionDetection));
  list.push_back(std::make_unique<Adxl362CfgParameter>(kAdxl362, ep_cfg_.Adxl362));
  list.push_back(std::make_unique<SampleSensorsCfgParameter>(kSampleSensors, ep_cfg_.SampleSensors));
  return list;
}

Error BLEEndpoint::WriteParameter(const ConfigParameter& parameter, EndpointConfigInstance& report) {
  const Duration timeout = device_.cfg.CtrlCmdTimeout;
  auto done = [&](auto& instance, auto configured, auto actual, const std::string& shown) {
    log_.Info("value passed was %v, actually configured value was: %v", shown, actual);
    instance.Configured = std::move(configured);
    instance.Actual = std::move(actual);
    return Error();
  };
  switch (parameter.KeyNum()) {
    case kSamplingFrequency: {
      auto value = std::get<std::uint16_t>(parameter.Val());
      auto actual = endpoint_->SetSampleFreq(value, timeout);
      if (!actual.ok()) return actual.error();
      return done(report.SamplingFrequency, value, *actual, parameter.String());
    }
    case kSampleDuration:
    case kSamplingInterval: {
      bool interval = parameter.KeyNum() == kSamplingInterval;
      auto value = std::get<Duration>(parameter.Val());
      auto actual = interval ? endpoint_->SetS2SDuration(value, timeout) : endpoint_->SetSampleDuration(value, timeout);
      if (!actual.ok()) return actual.error();
      return done(interval ? report.SamplingInterval : report.SampleDuration, value, *actual, parameter.String());
    }
    case kClock: {
      auto actual = endpoint_->SetClock(std::get<Timestamp>(parameter.Val()), timeout);
      if (!actual.ok()) return actual.error();
      log_.Info("value passed was %v, actually configured value was: %v", ValueText(parameter.Val()), *actual);
      report.Clock = {std::get<Timestamp>(parameter.Val()), *actual};
      return Error();
    }
    case kMotionDetection: {
      auto value = std::get<MotionDetectionCfg>(parameter.Val());
      auto actual = endpoint_->SetMotionDetectionCfg(ToBinding(value), timeout);
      if (!actual.ok()) return actual.error();
      return done(report.MotionDetectionCfg, value, FromBinding(*actual), value.String());
    }
    case kAdxl362: {
      auto value = std::get<Adxl362Cfg>(parameter.Val());
      auto actual = endpoint_->SetAdxl362Cfg({value.ODR, value.Range, value.HalfBW, value.LowNoise}, timeout);
      if (!actual.ok()) return actual.error();
      return done(report.Adxl362Cfg, value, Adxl362Cfg{actual->ODR, actual->Range, actual->HalfBW, actual->LowNoise},
                  value.String());
    }
    case kSampleSensors: {
      auto value = std::get<SampleSensorsCfg>(parameter.Val());
      auto actual = endpoint_->SetSampleSensorsCfg({value.SensorsBitmap}, timeout);
      if (!actual.ok()) return actual.error();
      return done(report.SampleSensorsCfg, value, SampleSensorsCfg{actual->SensorsBitmap}, value.String());
    }
    default: return Error();
  }
}

Result<EndpointConfigInstance> BLEEndpoint::ApplyConfiguration() {
  auto parameters = GenerateConfigurationParameters();
  EndpointConfigInstance report;
  report.EndpointID = id_;
  report.ConfigTime = Timestamp::Now();

  for (const auto& parameter : parameters) {
    Error error = WriteParameter(*parameter, report);
    if (error.ok()) continue;
    if (IsNotSupported(error)) {
      switch (parameter->KeyNum()) {
        case kMotionDetection: log_.Info("motion detection not supported by EP"); continue;
        case kAdxl362: log_.Info("adxl362 config not supported by EP"); continue;
        case kSampleSensors: log_.Info("sample sensors config not supported by EP"); continue;
        default: break;
      }
    }
    log_.Info("error setting configuration %v: %v", parameter->String(), error);
    return AfterLinkFailure(std::move(error));
  }

  std::uint16_t work_mode;
  {
    std::shared_lock lock(config_lock_);
    work_mode = ep_cfg_.WorkMode;
  }
  std::uint16_t actual = 0;
  auto set = endpoint_->SetWorkMode(work_mode, device_.cfg.CtrlCmdTimeout);
  if (set.ok()) {
    actual = *set;
  } else if (IsNotSupported(set.error())) {
    log_.Info("motion detection not supported by EP");
  } else {
    log_.Info("error setting motion detection state. %v", set.error());
    return AfterLinkFailure(set.error());
  }
  report.WorkMode = {work_mode, actual};
  log_.Info("configuration complete: %+v", report);
  return report;
}

}  // namespace tyvo::acquisition::ble
