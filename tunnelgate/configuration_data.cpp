/*
 * Decodes the dispatcher's configuration JSON into ConfigurationData and answers questions about
 * its endpoints. DecodeConfigurationData parses the first value of the body. Each record's Read
 * overload then checks that it has an object and passes it to Members, whose chained Field calls
 * match keys to fields without regard to case and stop at the first error. The leaf overloads for
 * strings, bools, integers, vectors and optionals turn every wrong type into an error that names
 * the field path. The map and validation methods treat an absent endpoint list as empty, but
 * Equals tells absent from empty.
 */
#include "tunnelgate/configuration_data.h"

#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

#include "libs/base/text.h"
#include "libs/json_fields/parse.h"

namespace tyvo::tunnelgate {

namespace {

using Json = nlohmann::ordered_json;
using configurator::models::Adxl362Config;
using configurator::models::MotionDetectionConfig;
using configurator::models::SamplingConfig;

// Compares byte by byte after tolower, so "TINCENABLED" matches "tincEnabled". Strings of
// different length never match, and the cast keeps bytes above 127 from reaching tolower as
// negative values.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Every Read overload returns this on a wrong type. A number shows as "number" plus its JSON text
// and anything else as the library's type name, e.g. a string in tincEnabled gives "json: cannot
// unmarshal string into field ConfigurationData.tincEnabled of type bool".
Error TypeError(const Json& value, const std::string& path, std::string_view want) {
  std::string found = value.is_number() ? "number " + value.dump() : std::string(value.type_name());
  return Error(Format("json: cannot unmarshal %s into field %s of type %s", found, path, want));
}

Error Read(const Json& json, const std::string& path, std::string& out) {
  if (!json.is_string()) return TypeError(json, path, "string");
  out = json.get<std::string>();
  return {};
}

Error Read(const Json& json, const std::string& path, bool& out) {
  if (!json.is_boolean()) return TypeError(json, path, "bool");
  out = json.get<bool>();
  return {};
}

// Accepts only JSON integers that fit Int. A fraction such as 1.5 is neither unsigned nor integer
// and falls through to the type error. Non-negative numbers are parsed as unsigned and checked
// against the maximum: for int32, 2147483647 passes and 2147483648 fails as "number 2147483648 ...
// of type int".
template <typename Int>
Error ReadInteger(const Json& json, const std::string& path, Int& out, std::string_view type) {
  constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<Int>::min());
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  if (json.is_number_unsigned() && json.get<std::uint64_t>() <= kMax) {
    out = static_cast<Int>(json.get<std::uint64_t>());
    return {};
  }
  // is_number_integer is also true for unsigned values, hence the exclusion. The lower bound is
  // checked directly and the upper bound on the value clamped to zero, so -7 passes both checks
  // for int64.
  if (json.is_number_integer() && !json.is_number_unsigned() && json.get<std::int64_t>() >= kMin &&
      static_cast<std::uint64_t>(std::max<std::int64_t>(json.get<std::int64_t>(), 0)) <= kMax) {
    out = static_cast<Int>(json.get<std::int64_t>());
    return {};
  }
  return TypeError(json, path, type);
}

Error Read(const Json& json, const std::string& path, std::int32_t& out) { return ReadInteger(json, path, out, "int"); }
Error Read(const Json& json, const std::string& path, std::int64_t& out) {
  return ReadInteger(json, path, out, "int64");
}

Error Read(const Json& json, const std::string& path, Adxl362Config& out);
Error Read(const Json& json, const std::string& path, MotionDetectionConfig& out);
Error Read(const Json& json, const std::string& path, SamplingConfig& out);
Error Read(const Json& json, const std::string& path, DeviceConfig& out);
Error Read(const Json& json, const std::string& path, EndpointConfiguration& out);

// Reads into a fresh vector sized to the array and assigns it only when every element succeeded,
// so a failure leaves `out` unchanged. Element errors carry the array's path without an index.
template <typename T>
Error Read(const Json& json, const std::string& path, std::vector<T>& out) {
  if (!json.is_array()) return TypeError(json, path, "array");
  std::vector<T> items(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i].is_null()) continue;  // a null element is the zero value
    if (Error error = Read(json[i], path, items[i]); !error.ok()) return error;
  }
  out = std::move(items);
  return {};
}

// One field of a record: its JSON name and how to read a present, non-null value into it.
// Reading an optional field makes it present.
template <typename T>
Error ReadInto(const Json& json, const std::string& path, T& field) {
  return Read(json, path, field);
}
// Starts from the field's current value, so a second matching key holding an object is read over
// the first one's fields instead of replacing them. The field itself changes only when the read
// succeeds.
template <typename T>
Error ReadInto(const Json& json, const std::string& path, std::optional<T>& field) {
  T value = field.value_or(T{});
  if (Error error = Read(json, path, value); !error.ok()) return error;
  field = std::move(value);
  return {};
}

// Walks the members of `object` in their order; each member whose key matches a field name
// without regard to case is read into that field (so a later duplicate wins), null members
// leave their field alone, and unknown members are ignored.
class Members {
 public:
  // Keeps a reference to `object`, so a Members must not outlive the JSON it walks.
  Members(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // Does nothing once an earlier Field failed, so a chain needs only one error() check at its end.
  // Otherwise every member is scanned for each field, and the error path uses the name given here,
  // not the key's spelling.
  template <typename T>
  Members& Field(std::string_view name, T& field) {
    if (!error_.ok()) return *this;
    for (const auto& [key, value] : object_.items()) {
      if (!EqualFold(key, name) || value.is_null()) continue;
      error_ = ReadInto(value, path_ + "." + std::string(name), field);
      if (!error_.ok()) break;
    }
    return *this;
  }
  Error error() const { return error_; }

 private:
  const Json& object_;
  std::string path_;
  Error error_;
};

// Every record reader starts here, so an array or true where a record belongs fails as "of type
// object".
Error RequireObject(const Json& json, const std::string& path) {
  return json.is_object() ? Error() : TypeError(json, path, "object");
}

Error Read(const Json& json, const std::string& path, Adxl362Config& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return Members(json, path)
      .Field("odr", out.ODR)
      .Field("range", out.Range)
      .Field("halfBW", out.HalfBW)
      .Field("lowNoise", out.LowNoise)
      .error();
}

Error Read(const Json& json, const std::string& path, MotionDetectionConfig& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return Members(json, path)
      .Field("activityThreshold", out.ActivityThreshold)
      .Field("activityTimespan", out.ActivityTimespan)
      .Field("inactivityThreshold", out.InactivityThreshold)
      .Field("inactivityTimespan", out.InactivityTimespan)
      .Field("wakeupMode", out.WakeupMode)
      .Field("machineOnWindow", out.MachineOnWindow)
      .Field("machineOnThreshold", out.MachineOnThreshold)
      .Field("motionSampleDelay", out.MotionSampleDelay)
      .Field("motionSampleRoundUp", out.MotionSampleRoundUp)
      .error();
}

Error Read(const Json& json, const std::string& path, SamplingConfig& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return Members(json, path)
      .Field("sensors", out.Sensors)
      .Field("samplingIntervalSec", out.SamplingIntervalSec)
      .Field("samplingFreqHz", out.SamplingFreqHz)
      .Field("samplingDurationSec", out.SamplingDurationSec)
      .error();
}

Error Read(const Json& json, const std::string& path, DeviceConfig& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return Members(json, path)
      .Field("workMode", out.WorkMode)
      .Field("adxl362Config", out.Adxl362)
      .Field("motionDetection", out.MotionDetection)
      .Field("samplingConfig", out.Sampling)
      .error();
}

Error Read(const Json& json, const std::string& path, EndpointConfiguration& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  return Members(json, path)
      .Field("endpointNum", out.EndpointNum)
      .Field("address", out.Address)
      .Field("deviceId", out.DeviceID)
      .Field("deviceType", out.DeviceType)
      .Field("deviceConfig", out.DeviceCfg)
      .error();
}

// Parses the first JSON value of `body` and ignores what follows it.
Result<Json> ParseFirstValue(std::string_view body) {
  // Skipping leading whitespace here makes an empty or all-whitespace body give "EOF" rather than
  // a parser error. Anything the parser rejects becomes "invalid JSON: ...".
  std::size_t start = 0;
  while (start < body.size() && std::isspace(static_cast<unsigned char>(body[start]))) ++start;
  if (start == body.size()) return Error("EOF");
  Result<Json> value = json::Parse<Json>(body.substr(start), {.first_value_only = true});
  if (!value.ok()) return Error(Format("invalid JSON: %s", value.error()));
  return value;
}

}  // namespace

Result<ConfigurationData> DecodeConfigurationData(std::string_view body) {
  Result<Json> json = ParseFirstValue(body);
  if (!json.ok()) return json.error();
  ConfigurationData data;
  // A null body gives the default record: no endpoints, both versions 0 and no tunnel flag.
  if (json->is_null()) return data;
  // Root of every error path, e.g. a bad device configuration inside any endpoint reports
  // "ConfigurationData.endpoints.deviceConfig".
  const std::string path = "ConfigurationData";
  if (Error error = RequireObject(*json, path); !error.ok()) return error;
  Error error = Members(*json, path)
                    .Field("endpoints", data.Endpoints)
                    .Field("configApiVersion", data.ConfigAPIVersion)
                    .Field("configVersion", data.ConfigVersion)
                    .Field("tincEnabled", data.TincEnabled)
                    .error();
  if (!error.ok()) return error;
  return data;
}

std::map<std::int32_t, EndpointConfiguration> ConfigurationData::GetEndpointConfigMap() const {
  std::map<std::int32_t, EndpointConfiguration> map;
  if (!Endpoints) return map;
  // Assigning through operator[] lets a later entry with the same number replace the earlier one.
  for (const EndpointConfiguration& endpoint : *Endpoints) map[endpoint.EndpointNum] = endpoint;
  return map;
}

std::map<std::string, DeviceConfig> ConfigurationData::GetEndpointDeviceConfigMap() const {
  std::map<std::string, DeviceConfig> map;
  // Built from the deduplicated map, so an entry overridden by a later one with its number
  // contributes nothing even if only it had a configuration. When two numbers share an address,
  // the higher number wins because the map iterates in ascending order.
  for (const auto& [number, endpoint] : GetEndpointConfigMap()) {
    if (endpoint.DeviceCfg) map[endpoint.Address] = *endpoint.DeviceCfg;
  }
  return map;
}

bool ConfigurationData::Equals(const ConfigurationData& other) const {
  // Absent equals only absent. An empty list compared with an absent one fails the next check.
  if (!Endpoints && !other.Endpoints) return true;
  if (!Endpoints || !other.Endpoints || Endpoints->size() != other.Endpoints->size()) return false;
  // Entries are matched by endpoint number, so their order in either list does not matter.
  std::map<std::int32_t, EndpointConfiguration> others = other.GetEndpointConfigMap();
  for (const EndpointConfiguration& mine : *Endpoints) {
    auto it = others.find(mine.EndpointNum);
    if (it == others.end()) return false;
    const EndpointConfiguration& theirs = it->second;
    if (mine.Address != theirs.Address || mine.DeviceID != theirs.DeviceID || mine.DeviceType != theirs.DeviceType ||
        mine.DeviceCfg != theirs.DeviceCfg) {
      return false;
    }
  }
  return true;
}

Validation ConfigurationData::ValidateEndpointNumberUniqueness() const {
  if (!Endpoints) return {};
  std::map<std::int32_t, const EndpointConfiguration*> seen;
  for (const EndpointConfiguration& endpoint : *Endpoints) {
    auto [it, inserted] = seen.emplace(endpoint.EndpointNum, &endpoint);
    // Only the first repeat is reported, naming the later entry's address first and the earlier
    // one's second, e.g. numbers 1, 2, 1 at A, B, C name C then A.
    if (!inserted) {
      return {false, Format("two endpoints configured twice for endpoint number %d [macAddress=%s] and [macAddress=%s]",
                            endpoint.EndpointNum, endpoint.Address, it->second->Address)};
    }
  }
  return {};
}

}  // namespace tyvo::tunnelgate
