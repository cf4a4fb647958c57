#include "agent/pubsub/message_json.h"

#include <cmath>

#include "agent/pubsub/base64.h"

namespace tyvo::pubsub {

using nlohmann::ordered_json;

ordered_json ToJson(const ConsumeStartMessage& m) {
  return ordered_json{{"ID", m.ID}, {"Rssi", m.Rssi}, {"Timestamp", m.Timestamp}};
}
ordered_json ToJson(const ConsumeFinishMessage& m) { return m.value; }
ordered_json ToJson(const EpConnectedMessage& m) { return m.value; }
ordered_json ToJson(const NodeUpdateMessage& m) { return m.value; }
ordered_json ToJson(const MqttStatusCheckMessage& m) { return m.value; }

ordered_json ToJson(const EndpointUpdatedMessage& m) {
  return ordered_json{{"deviceId", m.DeviceId},
                      {"deviceType", m.DeviceType},
                      {"previousVersion", m.PreviousVersion},
                      {"targetVersion", m.TargetVersion},
                      {"success", m.Success},
                      {"updatedAt", FormatRfc3339Local(m.UpdatedAt, Fraction::kTrimmed)}};
}

ordered_json ToJson(const EpConnectedEventData& m) {
  // A std::map keeps the value keys sorted, and nlohmann::json sorts nested objects too.
  ordered_json values = ordered_json::object();
  for (const auto& [key, value] : m.Values) values[key] = ordered_json(value);
  return ordered_json{{"type", m.EventType},      {"mac", m.Address},         {"eventTime", m.EventTime},
                      {"values", values},         {"hwRevision", m.HWRevision}, {"fwVersion", m.FWVersion},
                      {"nodeId", m.NodeID},       {"nodeAppVersion", m.NodeAppVersion}};
}

ordered_json ToJson(const EpLogEventData& m) {
  return ordered_json{{"type", m.EventType}, {"mac", m.Address},         {"nodeId", m.NodeID},
                      {"eventID", m.EventID}, {"eventTime", m.EventTime}, {"data", m.Data}};
}

ordered_json ToJson(const NodeUploadedSamplesEventData& m) {
  return ordered_json{{"type", m.EventType},
                      {"nodeId", m.NodeID},
                      {"durationSec", m.DurationSec},
                      {"success", m.Success},
                      {"SizeBytes", m.SizeBytes}};
}

ordered_json ToJson(const MqttPublishMessage& m) {
  ordered_json json{{"data", Base64Encode(m.Data)}, {"topic", m.Topic}};
  if (m.NewFlowTag) json["newFlowTag"] = true;
  json["Persist"] = m.Persist;
  json["NoBaseTopic"] = m.NoBaseTopic;
  return json;
}

std::string JsonText(const ordered_json& json) {
  return json.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Error CheckEncodable(const ordered_json& json) {
  if (json.is_number_float()) {
    double value = json.get<double>();
    if (std::isnan(value)) return Error("json: unsupported value: NaN");
    if (std::isinf(value)) return Error(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    return Error();
  }
  if (json.is_structured()) {
    for (const auto& item : json) {
      if (Error error = CheckEncodable(item); !error.ok()) return error;
    }
  }
  return Error();
}

namespace {

// Copies a JSON value into `out` when present and not null; false on a type mismatch.
template <typename T>
bool ReadField(const nlohmann::json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

Result<MqttPublishMessage> ParseMqttPublishMessage(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return Error("mqtt message: invalid JSON");
  if (!json.is_object()) return Error("mqtt message: not a JSON object");
  MqttPublishMessage message;
  std::string data;
  for (const auto& [key, ok] : {std::pair{"data", ReadField(json, "data", data)},
                                 std::pair{"topic", ReadField(json, "topic", message.Topic)},
                                 std::pair{"newFlowTag", ReadField(json, "newFlowTag", message.NewFlowTag)},
                                 std::pair{"Persist", ReadField(json, "Persist", message.Persist)},
                                 std::pair{"NoBaseTopic", ReadField(json, "NoBaseTopic", message.NoBaseTopic)}}) {
    if (!ok) return Error(Format("mqtt message: wrong type for %q", key));
  }
  auto bytes = Base64Decode(data);
  if (!bytes) return Error("mqtt message: data is not base64");
  message.Data = std::move(*bytes);
  return message;
}

}  // namespace tyvo::pubsub
