// Records shaped like the endpoint list of the configuration file, for the decoding tests and
// the loader's fuzz target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/config/decode.h"

namespace tyvo::config::test_records {

// Each member is optional, so a key absent from the table leaves it empty.
struct Motion {
  std::optional<std::int32_t> activity_threshold;
  std::optional<bool> wakeup_mode;
};
inline auto DecodeFields(Motion& m) {
  return std::tuple(Field("activityThreshold", m.activity_threshold), Field("wakeupMode", m.wakeup_mode));
}

struct Sampling {
  std::vector<std::string> sensors;
  std::optional<std::int32_t> interval_sec;
  std::optional<Duration> wait;
  std::optional<double> ratio;
};
inline auto DecodeFields(Sampling& s) {
  return std::tuple(Field("sensors", s.sensors), Field("samplingIntervalSec", s.interval_sec), Field("wait", s.wait),
                    Field("ratio", s.ratio));
}

struct DeviceConfig {
  std::optional<std::string> work_mode;
  std::optional<Motion> motion;
  std::optional<Sampling> sampling;
};
inline auto DecodeFields(DeviceConfig& c) {
  // The TOML key "motionDetection" fills the member named motion, and "samplingConfig" fills
  // sampling.
  return std::tuple(Field("workMode", c.work_mode), Field("motionDetection", c.motion),
                    Field("samplingConfig", c.sampling));
}

struct Endpoint {
  std::int32_t endpoint_num = -1;
  std::string address;
  std::int32_t device_id = -1;
  std::string device_type;
  std::optional<DeviceConfig> device_config;
};
// The TOML names are camelCase, and the decoding tests show that the keys match in any letter
// case.
inline auto DecodeFields(Endpoint& e) {
  return std::tuple(Field("endpointNum", e.endpoint_num), Field("address", e.address), Field("deviceId", e.device_id),
                    Field("deviceType", e.device_type), Field("deviceConfig", e.device_config));
}

}  // namespace tyvo::config::test_records
