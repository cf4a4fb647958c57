#include "agent/components/node_state/endpoint_state.h"

#include <cmath>
#include <limits>

#include "libs/json_fields/parse.h"

namespace tyvo::node_state {

namespace {

// Go's encoder writes a float64 holding a whole number without a fraction; so does the report.
nlohmann::ordered_json Number(double value) {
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
  if (it == object.end() || !it->is_number_integer()) return;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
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

void ReadText(const nlohmann::json& object, const char* key, std::string& target) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) target = it->get<std::string>();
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
  ReadText(*json, "address", state.Addr);
  ReadInteger(*json, "endpointNum", state.EndpointNum);
  ReadInteger(*json, "lastCommunicated", state.LastCommunicated);
  ReadInteger(*json, "lastConsumed", state.LastConsumed);
  ReadDouble(*json, "lastBatteryReading", state.LastBatteryReading);
  ReadText(*json, "fwVersion", state.FWVersion);
  ReadInteger(*json, "upTime", state.UpTime);
  return state;
}

Result<std::map<std::string, std::string>> DecodePlatformData(std::string_view text) {
  auto json = ParseObject(text);
  if (!json.ok()) return json.error();
  std::map<std::string, std::string> data;
  for (const auto& [key, value] : json->items()) {
    if (value.is_string()) data[key] = value.get<std::string>();
  }
  return data;
}

void ApplyConnectedEvent(EndpointState& state, const pubsub::EpConnectedEventData& event) {
  state.Addr = event.Address;
  state.FWVersion = event.FWVersion;
  state.LastCommunicated = event.EventTime;
  nlohmann::json values(event.Values);
  ReadDouble(values, "batteryMv", state.LastBatteryReading);
  std::int64_t consumed = 0;
  ReadInteger(values, "consumedSamplesAmount", consumed);
  if (consumed > 0) state.LastConsumed = event.EventTime;
  ReadInteger(values, "upTimeSec", state.UpTime);
}

}  // namespace tyvo::node_state
