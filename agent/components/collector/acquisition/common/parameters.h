// One setting to be written to an endpoint (ConfigParameter), and the report of configured
// against actual values that writing the settings gives (EndpointConfigInstance).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "agent/components/collector/acquisition/common/records.h"
#include "agent/components/collector/acquisition/common/settings.h"

namespace tyvo::acquisition {

using ParameterValue =
    std::variant<std::uint16_t, Duration, Timestamp, MotionDetectionCfg, Adxl362Cfg, SampleSensorsCfg>;

class ConfigParameter {
 public:
  virtual ~ConfigParameter() = default;
  // Tells the writer which setting this is.
  virtual int KeyNum() const = 0;
  virtual std::string String() const = 0;
  virtual ParameterValue Val() const = 0;
};

template <typename T>
class ValueParameter : public ConfigParameter {
 public:
  ValueParameter(int key, T value) : Key(key), Value(std::move(value)) {}
  int KeyNum() const override { return Key; }
  ParameterValue Val() const override { return Value; }

  int Key;
  T Value;
};

class Uint16Parameter : public ValueParameter<std::uint16_t> {
 public:
  using ValueParameter::ValueParameter;
  std::string String() const override;
};

class DurationParameter : public ValueParameter<Duration> {
 public:
  using ValueParameter::ValueParameter;
  std::string String() const override;  // "1h0m0s"
};

// A clock setting. The Unix epoch stands for "now": Val then gives the time of asking.
class TimeParameter : public ValueParameter<Timestamp> {
 public:
  using ValueParameter::ValueParameter;
  std::string String() const override;
  ParameterValue Val() const override;
};

class MotionDetectionCfgParameter : public ValueParameter<MotionDetectionCfg> {
 public:
  using ValueParameter::ValueParameter;
  // Thresholds and timespans, then the machine-on threshold and window.
  std::string String() const override;
};

class Adxl362CfgParameter : public ValueParameter<Adxl362Cfg> {
 public:
  using ValueParameter::ValueParameter;
  std::string String() const override;
};

class SampleSensorsCfgParameter : public ValueParameter<SampleSensorsCfg> {
 public:
  using ValueParameter::ValueParameter;
  std::string String() const override;
};

// The value written and the value the endpoint gave back.
template <typename T>
struct ConfigInstance {
  T Configured{};
  T Actual{};
  friend bool operator==(const ConfigInstance&, const ConfigInstance&) = default;
};

using Uint16ConfigInstance = ConfigInstance<std::uint16_t>;
using DurationConfigInstance = ConfigInstance<Duration>;
using TimeConfigInstance = ConfigInstance<Timestamp>;
using MotionDetectionCfgInstance = ConfigInstance<MotionDetectionCfg>;
using Adxl362CfgInstance = ConfigInstance<Adxl362Cfg>;
using SampleSensorsCfgInstance = ConfigInstance<SampleSensorsCfg>;
using WorkModeInstance = ConfigInstance<std::uint16_t>;

struct EndpointConfigInstance {
  std::string EndpointID;
  Timestamp ConfigTime;
  Uint16ConfigInstance SamplingFrequency;
  DurationConfigInstance SampleDuration;
  DurationConfigInstance SamplingInterval;
  TimeConfigInstance Clock;
  MotionDetectionCfgInstance MotionDetectionCfg;
  Adxl362CfgInstance Adxl362Cfg;
  SampleSensorsCfgInstance SampleSensorsCfg;
  WorkModeInstance WorkMode;

  // Every field with its name, for the log.
  std::string String() const;
  friend bool operator==(const EndpointConfigInstance&, const EndpointConfigInstance&) = default;
};

// The "%v" text of a parameter value.
std::string ValueText(const ParameterValue& value);

}  // namespace tyvo::acquisition
