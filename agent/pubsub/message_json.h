// JSON forms of the bus records: keys in field order, map keys sorted, bytes in base64,
// times in RFC 3339 with up to nine fractional digits. Their text is written by json::Text
// (libs/json_fields/write.h), as every JSON of the system is.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/pubsub/messages.h"
#include "libs/base/error.h"

namespace tyvo::pubsub {

nlohmann::ordered_json ToJson(const ConsumeStartMessage& message);
nlohmann::ordered_json ToJson(const ConsumeFinishMessage& message);
nlohmann::ordered_json ToJson(const EpConnectedMessage& message);
nlohmann::ordered_json ToJson(const EndpointUpdatedMessage& message);
nlohmann::ordered_json ToJson(const EpConnectedEventData& message);
nlohmann::ordered_json ToJson(const EpLogEventData& message);
nlohmann::ordered_json ToJson(const NodeUploadedSamplesEventData& message);
nlohmann::ordered_json ToJson(const NodeUpdateMessage& message);
// "newFlowTag" is left out when false.
nlohmann::ordered_json ToJson(const MqttPublishMessage& message);
nlohmann::ordered_json ToJson(const MqttStatusCheckMessage& message);

// Why a JSON form cannot be sent ("json: unsupported value: NaN"): JSON has no NaN and no
// infinities, and json::Text would silently write null. Ok when every number is finite.
Error CheckEncodable(const nlohmann::ordered_json& json);

// Reads the JSON form of an MQTT message (the entry format of the persistent publish queue).
// Missing keys keep their zero values; a wrong type or bad base64 is an error.
Result<MqttPublishMessage> ParseMqttPublishMessage(std::string_view text);

}  // namespace tyvo::pubsub
