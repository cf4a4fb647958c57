/*
 * Converts endpoint records between EndpointState and JSON, and decodes the network-information
 * program's output. ToJson writes the keys in field order. DecodeEndpointState checks that the
 * text is a JSON object and passes it to json::Read. DecodePlatformData walks the object's members
 * itself. ApplyConnectedEvent merges an event into a record through lenient readers that skip
 * values of the wrong type or range instead of failing.
 */
#include "agent/components/node_state/endpoint_state.h"

#include <cmath>
#include <limits>
#include <tuple>

#include "libs/json_fields/json_fields.h"
#include "libs/json_fields/parse.h"

namespace tyvo::node_state {

// Pairs each record key with the member it fills; the keys match the ones ToJson writes.
inline auto DecodeFields(EndpointState& s) {
  using json::Field;
  return std::tuple(Field{"address", s.Addr}, Field{"endpointNum", s.EndpointNum},
                    Field{"lastCommunicated", s.LastCommunicated}, Field{"lastConsumed", s.LastConsumed},
                    Field{"lastBatteryReading", s.LastBatteryReading}, Field{"fwVersion", s.FWVersion},
                    Field{"upTime", s.UpTime});
}

namespace {

// Go's encoder writes a float64 holding a whole number without a fraction; so does the report.
nlohmann::ordered_json Number(double value) {
  // Example: 3000.0 passes every test and is written as 3000, while 3001.5 fails the trunc check
  // and stays a double; the 1e15 bound keeps the int64 cast in range, and NaN or infinity is never
  // cast.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

Result<nlohmann::json> ParseObject(std::string_view text) {
  Result<nlohmann::json> parsed = json::Parse(text);
  if (!parsed.ok()) return Error(Format("invalid JSON: %s", parsed.error()));
  if (!parsed->is_object()) return Error(Format("JSON is a %s, not an object", parsed->type_name()));
  return parsed;
}

template <typename Int>
void ReadInteger(const nlohmann::json& object, const char* key, Int& target) {
  auto it = object.find(key);
  // A missing key or a non-integer such as 1.5 or "60" leaves target untouched.
  if (it == object.end() || !it->is_number_integer()) return;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    // Values above Int's maximum leave target unchanged rather than wrap; with Int = int64_t, 2^63
    // is skipped.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) target = static_cast<Int>(value);
    return;
  }
  auto value = it->get<std::int64_t>();
  if (value >= std::numeric_limits<Int>::min() && value <= std::numeric_limits<Int>::max()) {
    target = static_cast<Int>(value);
  }
}

void ReadDouble(const nlohmann::json& object, const char* key, double& target) {
  auto it = object.find(key);
  if (it != object.end() && it->is_number()) target = it->get<double>();
}

}  // namespace

nlohmann::ordered_json ToJson(const EndpointState& state) {
  nlohmann::ordered_json json;
  json["address"] = state.Addr;
  json["endpointNum"] = state.EndpointNum;
  json["lastCommunicated"] = state.LastCommunicated;
  json["lastConsumed"] = state.LastConsumed;
  json["lastBatteryReading"] = Number(state.LastBatteryReading);
  json["fwVersion"] = state.FWVersion;
  json["upTime"] = state.UpTime;
  return json;
}

Result<EndpointState> DecodeEndpointState(std::string_view text) {
  auto json = ParseObject(text);
  if (!json.ok()) return json.error();
  EndpointState state;
  if (Error error = json::Read(*json, "", state); !error.ok()) return error;
  return state;
}

DecodedPlatformData DecodePlatformData(std::string_view text) {
  DecodedPlatformData data;
  auto json = ParseObject(text);
  if (!json.ok()) {
    data.error = json.error();
    return data;
  }
  // nlohmann::json keeps object members in a std::map, so keys come sorted: for
  // {"up":true,"signal":-60} the error kept names signal.
  for (const auto& [key, value] : json->items()) {
    if (value.is_null()) continue;
    std::string member;
    if (Error error = json::Read(value, key, member); !error.ok()) {
      // Only the first failure is kept; later odd members are still skipped, and text members
      // after them still decode.
      if (data.error.ok()) data.error = error;
      continue;
    }
    data.values[key] = std::move(member);
  }
  return data;
}

void ApplyConnectedEvent(EndpointState& state, const pubsub::EpConnectedEventData& event) {
  state.Addr = event.Address;
  state.FWVersion = event.FWVersion;
  state.LastCommunicated = event.EventTime;
  // Converts the event's value map to JSON so the type- and range-checking readers above apply.
  nlohmann::json values(event.Values);
  ReadDouble(values, "batteryMv", state.LastBatteryReading);
  std::int64_t consumed = 0;
  ReadInteger(values, "consumedSamplesAmount", consumed);
  // Only a positive consumption count moves LastConsumed; a count of zero, or no count at all,
  // keeps the earlier time.
  if (consumed > 0) state.LastConsumed = event.EventTime;
  ReadInteger(values, "upTimeSec", state.UpTime);
}

}  // namespace tyvo::node_state
