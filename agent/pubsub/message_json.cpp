#include "agent/pubsub/message_json.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "libs/clients/mqtt/publish_message.h"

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
  return ordered_json{{"type", m.EventType},        {"mac", m.Address},
                      {"eventTime", m.EventTime},   {"values", values},
                      {"hwRevision", m.HWRevision}, {"fwVersion", m.FWVersion},
                      {"nodeId", m.NodeID},         {"nodeAppVersion", m.NodeAppVersion}};
}

ordered_json ToJson(const EpLogEventData& m) {
  return ordered_json{{"type", m.EventType},  {"mac", m.Address},         {"nodeId", m.NodeID},
                      {"eventID", m.EventID}, {"eventTime", m.EventTime}, {"data", m.Data}};
}

ordered_json ToJson(const NodeUploadedSamplesEventData& m) {
  return ordered_json{{"type", m.EventType},
                      {"nodeId", m.NodeID},
                      {"durationSec", m.DurationSec},
                      {"success", m.Success},
                      {"SizeBytes", m.SizeBytes}};
}

namespace {

mqtt::PublishMessage ToRecord(const MqttPublishMessage& m) {
  return mqtt::PublishMessage{
      .Data = m.Data, .Topic = m.Topic, .NewFlowTag = m.NewFlowTag, .Persist = m.Persist, .NoBaseTopic = m.NoBaseTopic};
}

}  // namespace

// The queue entry format of the MQTT client is the one JSON form of this record.
ordered_json ToJson(const MqttPublishMessage& m) { return ordered_json::parse(mqtt::EncodeQueueEntry(ToRecord(m))); }

namespace {

// A float as the agent's JSON writes it: the shortest digits that read back, in plain decimal
// form from 1e-6 up to 1e21 ("3600", "0.000015") and in exponent form beyond ("1e+21", "1e-7").
// JSON has no NaN or infinities; they are written as null (CheckEncodable refuses them first).
void AppendFloat(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const double magnitude = std::fabs(value);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  auto end =
      std::to_chars(buf, buf + sizeof(buf), value, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<std::size_t>(end.ptr - buf));
  // "e-07" is written "e-7".
  const std::size_t e = text.find("e-0");
  if (exponent && e != std::string_view::npos && e + 4 == text.size()) {
    out.append(text.substr(0, e + 2));
    out += text.back();
    return;
  }
  out += text;
}

void AppendJson(std::string& out, const ordered_json& json) {
  switch (json.type()) {
    case ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : json.items()) {
        if (!first) out += ',';
        first = false;
        out += ordered_json(key).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        out += ':';
        AppendJson(out, value);
      }
      out += '}';
      return;
    }
    case ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& value : json) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, value);
      }
      out += ']';
      return;
    }
    case ordered_json::value_t::number_float: AppendFloat(out, json.get<double>()); return;
    default: out += json.dump(-1, ' ', false, ordered_json::error_handler_t::replace); return;
  }
}

}  // namespace

std::string JsonText(const ordered_json& json) {
  std::string out;
  AppendJson(out, json);
  return out;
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

Result<MqttPublishMessage> ParseMqttPublishMessage(std::string_view text) {
  auto record = mqtt::DecodeQueueEntry(text);
  if (!record.ok()) return record.error();
  MqttPublishMessage message;
  message.Data = std::move(record->Data);
  message.Topic = std::move(record->Topic);
  message.NewFlowTag = record->NewFlowTag;
  message.Persist = record->Persist;
  message.NoBaseTopic = record->NoBaseTopic;
  return message;
}

}  // namespace tyvo::pubsub
