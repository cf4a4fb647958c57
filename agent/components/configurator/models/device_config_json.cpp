#include "agent/components/configurator/models/device_config_json.h"

#include <limits>

#include "libs/base/text.h"

namespace tyvo::configurator::models {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reading: one overload per field type. Each is called only with a present, non-null value.
Error Read(const Json& json, const std::string& path, std::string& out) {
  if (!json.is_string()) return Error(Format("%s: expected a text, found %s", path, json.type_name()));
  out = json.get<std::string>();
  return {};
}

Error Read(const Json& json, const std::string& path, bool& out) {
  if (!json.is_boolean()) return Error(Format("%s: expected a boolean, found %s", path, json.type_name()));
  out = json.get<bool>();
  return {};
}

Error Read(const Json& json, const std::string& path, std::int32_t& out) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  bool fits = (json.is_number_unsigned() && json.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)) ||
              (json.is_number_integer() && !json.is_number_unsigned() && json.get<std::int64_t>() >= kMin &&
               json.get<std::int64_t>() <= kMax);
  if (!fits) return Error(Format("%s: expected a 32-bit integer, found %s", path, json.dump()));
  out = static_cast<std::int32_t>(json.get<std::int64_t>());
  return {};
}

Error Read(const Json& json, const std::string& path, std::vector<std::string>& out) {
  if (!json.is_array()) return Error(Format("%s: expected a list, found %s", path, json.type_name()));
  std::vector<std::string> items(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (Error error = Read(json[i], Format("%s[%d]", path, i), items[i]); !error.ok()) return error;
  }
  out = std::move(items);
  return {};
}

Error Read(const Json& json, const std::string& path, Adxl362Config& out);
Error Read(const Json& json, const std::string& path, MotionDetectionConfig& out);
Error Read(const Json& json, const std::string& path, SamplingConfig& out);

// The member `key` of `object` into `field`: absent and null leave it absent.
template <typename T>
Error Member(const Json& object, const std::string& path, const char* key, std::optional<T>& field) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  T value{};
  if (Error error = Read(*it, path + "." + key, value); !error.ok()) return error;
  field = std::move(value);
  return {};
}

Error RequireObject(const Json& json, const std::string& path) {
  if (json.is_object()) return {};
  return Error(Format("%s: expected an object, found %s", path, json.type_name()));
}

// Reads every member in turn, stopping at the first error.
template <typename... Members>
Error ReadAll(Members... results) {
  for (const Error& error : {results...}) {
    if (!error.ok()) return error;
  }
  return {};
}

Error Read(const Json& json, const std::string& path, Adxl362Config& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return ReadAll(Member(json, path, "odr", out.ODR), Member(json, path, "range", out.Range),
                 Member(json, path, "halfBW", out.HalfBW), Member(json, path, "lowNoise", out.LowNoise));
}

Error Read(const Json& json, const std::string& path, MotionDetectionConfig& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return ReadAll(Member(json, path, "activityThreshold", out.ActivityThreshold),
                 Member(json, path, "activityTimespan", out.ActivityTimespan),
                 Member(json, path, "inactivityThreshold", out.InactivityThreshold),
                 Member(json, path, "inactivityTimespan", out.InactivityTimespan),
                 Member(json, path, "wakeupMode", out.WakeupMode),
                 Member(json, path, "machineOnWindow", out.MachineOnWindow),
                 Member(json, path, "machineOnThreshold", out.MachineOnThreshold),
                 Member(json, path, "motionSampleDelay", out.MotionSampleDelay),
                 Member(json, path, "motionSampleRoundUp", out.MotionSampleRoundUp));
}

Error Read(const Json& json, const std::string& path, SamplingConfig& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return ReadAll(Member(json, path, "sensors", out.Sensors),
                 Member(json, path, "samplingIntervalSec", out.SamplingIntervalSec),
                 Member(json, path, "samplingFreqHz", out.SamplingFreqHz),
                 Member(json, path, "samplingDurationSec", out.SamplingDurationSec));
}

// Writing: present fields only, in field order.
template <typename T>
void Put(OrderedJson& object, const char* key, const std::optional<T>& field);

OrderedJson Write(const std::string& v) { return v; }
OrderedJson Write(bool v) { return v; }
OrderedJson Write(std::int32_t v) { return v; }
OrderedJson Write(const std::vector<std::string>& v) { return v; }

OrderedJson Write(const Adxl362Config& c) {
  OrderedJson o = OrderedJson::object();
  Put(o, "odr", c.ODR);
  Put(o, "range", c.Range);
  Put(o, "halfBW", c.HalfBW);
  Put(o, "lowNoise", c.LowNoise);
  return o;
}

OrderedJson Write(const MotionDetectionConfig& c) {
  OrderedJson o = OrderedJson::object();
  Put(o, "activityThreshold", c.ActivityThreshold);
  Put(o, "activityTimespan", c.ActivityTimespan);
  Put(o, "inactivityThreshold", c.InactivityThreshold);
  Put(o, "inactivityTimespan", c.InactivityTimespan);
  Put(o, "wakeupMode", c.WakeupMode);
  Put(o, "machineOnWindow", c.MachineOnWindow);
  Put(o, "machineOnThreshold", c.MachineOnThreshold);
  Put(o, "motionSampleDelay", c.MotionSampleDelay);
  Put(o, "motionSampleRoundUp", c.MotionSampleRoundUp);
  return o;
}

OrderedJson Write(const SamplingConfig& c) {
  OrderedJson o = OrderedJson::object();
  Put(o, "sensors", c.Sensors);
  Put(o, "samplingIntervalSec", c.SamplingIntervalSec);
  Put(o, "samplingFreqHz", c.SamplingFreqHz);
  Put(o, "samplingDurationSec", c.SamplingDurationSec);
  return o;
}

template <typename T>
void Put(OrderedJson& object, const char* key, const std::optional<T>& field) {
  if (field) object[key] = Write(*field);
}

}  // namespace

nlohmann::ordered_json ToJson(const DeviceConfig& config) {
  OrderedJson o = OrderedJson::object();
  Put(o, "workMode", config.WorkMode);
  Put(o, "adxl362Config", config.Adxl362);
  Put(o, "motionDetection", config.MotionDetection);
  Put(o, "samplingConfig", config.Sampling);
  return o;
}

Error FromJson(const nlohmann::json& json, DeviceConfig& config) {
  const std::string path = "deviceConfig";
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  DeviceConfig read;
  Error error = ReadAll(Member(json, path, "workMode", read.WorkMode), Member(json, path, "adxl362Config", read.Adxl362),
                        Member(json, path, "motionDetection", read.MotionDetection),
                        Member(json, path, "samplingConfig", read.Sampling));
  if (error.ok()) config = std::move(read);
  return error;
}

}  // namespace tyvo::configurator::models
