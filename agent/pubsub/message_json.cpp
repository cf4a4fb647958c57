/*
 * Turns each bus message record into ordered_json, whose objects keep keys in insertion order, so
 * the key order written here is the order emitted. Several records already hold their JSON in a
 * value field and return it as stored. Publish messages go through the MQTT client's queue-entry
 * encoding both ways, so ToJson and ParseMqttPublishMessage are inverses through that format.
 * CheckEncodable refuses a tree holding NaN or infinity before it is encoded.
 */
#include "agent/pubsub/message_json.h"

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
  // Each value is copied into the object in the iteration order of m.Values.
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

// A field-by-field copy into the MQTT client's record.
mqtt::PublishMessage ToRecord(const MqttPublishMessage& m) {
  return mqtt::PublishMessage{
      .Data = m.Data, .Topic = m.Topic, .NewFlowTag = m.NewFlowTag, .Persist = m.Persist, .NoBaseTopic = m.NoBaseTopic};
}

}  // namespace

// The queue entry format of the MQTT client is the one JSON form of this record.
ordered_json ToJson(const MqttPublishMessage& m) { return ordered_json::parse(mqtt::EncodeQueueEntry(ToRecord(m))); }

// Walks arrays and objects recursively and stops at the first bad float; strings, integers and
// booleans pass, so {"a":[1.0,NaN]} yields the NaN error.
Error CheckEncodable(const ordered_json& json) {
  if (json.is_number_float()) {
    double value = json.get<double>();
    if (std::isnan(value)) return Error("json: unsupported value: NaN");
    // The sign of the infinity chooses the message.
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
  // A decoding error is passed through unchanged.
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
