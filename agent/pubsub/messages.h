// The bus's message records (metrics are in metric_message.h). Field names follow the wire
// records they mirror; JSON forms are in message_json.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/pubsub/message.h"
#include "libs/base/error.h"
#include "libs/base/rfc3339.h"
#include "libs/base/text.h"

namespace tyvo::pubsub {

// Event type texts set by the publishers of types 9, 10 and 11.
inline constexpr const char* kEpConnectedEventType = "epConEvent";
inline constexpr const char* kEpLogEventType = "epLogEvent";
inline constexpr const char* kNodeSamplesUploadEventType = "nodeSamplesUploadEvent";

// Type 0: a consumption of an endpoint started.
struct ConsumeStartMessage final : Message {
  std::string ID;  // endpoint ID
  std::int8_t Rssi = 0;
  std::int64_t Timestamp = 0;

  std::string String() const override;
  MessageType Type() const override { return message_type::kConsumeStart; }
};

// Type 1: a consumption finished; the value is the endpoint ID.
struct ConsumeFinishMessage final : Message {
  explicit ConsumeFinishMessage(std::string endpoint_id = {}) : value(std::move(endpoint_id)) {}
  std::string value;

  std::string String() const override;
  MessageType Type() const override { return message_type::kConsumeFinish; }
};

// Type 2: what was configured on an endpoint and what it reports back. `Config` is the
// endpoint model's configured-versus-actual record; its text form lists every field with its
// name.
template <typename Config>
struct EndpointConfigurationMessage final : Message {
  explicit EndpointConfigurationMessage(Config config = {}) : value(std::move(config)) {}
  Config value;

  std::string String() const override { return Format("configured EP %+v", value); }
  MessageType Type() const override { return message_type::kEndpointConfiguration; }
};

// Type 3: an endpoint connected; the value is the endpoint ID.
struct EpConnectedMessage final : Message {
  explicit EpConnectedMessage(std::string endpoint_id = {}) : value(std::move(endpoint_id)) {}
  std::string value;

  std::string String() const override;
  MessageType Type() const override { return message_type::kEpConnected; }
};

// Type 4: the outcome of an endpoint firmware update.
struct EndpointUpdatedMessage final : Message {
  std::int64_t id = 0;  // not part of the JSON form
  std::string DeviceId;
  std::string DeviceType;
  std::string PreviousVersion;
  std::string TargetVersion;
  bool Success = false;
  SysTime UpdatedAt{};

  std::string String() const override;
  MessageType Type() const override { return message_type::kEndpointUpdated; }
};

// Type 9: an endpoint connected, as reported to the cloud.
struct EpConnectedEventData final : Message {
  std::string EventType;
  std::string Address;
  std::int64_t EventTime = 0;  // Unix seconds
  std::map<std::string, nlohmann::json> Values;
  std::string HWRevision;
  std::string FWVersion;
  std::string NodeID;
  std::string NodeAppVersion;

  std::string String() const override { return Address; }
  MessageType Type() const override { return message_type::kEpConnectedEvent; }
};

// Type 10: a log event read from an endpoint.
struct EpLogEventData final : Message {
  std::string EventType;
  std::string Address;
  std::string NodeID;
  std::uint16_t EventID = 0;
  std::int64_t EventTime = 0;  // Unix seconds
  std::string Data;

  std::string String() const override { return Address; }
  MessageType Type() const override { return message_type::kEpLogEvent; }
};

// Type 11: a sample package upload finished.
struct NodeUploadedSamplesEventData final : Message {
  std::string EventType;
  std::string NodeID;
  std::int64_t DurationSec = 0;
  bool Success = false;
  std::int64_t SizeBytes = 0;

  std::string String() const override { return NodeID; }
  MessageType Type() const override { return message_type::kNodeUploadedSamplesEvent; }
};

// Type 12: the node image was installed.
struct NodeUpdateMessage final : Message {
  explicit NodeUpdateMessage(std::string text = {}) : value(std::move(text)) {}
  std::string value;

  std::string String() const override { return "node finished OTA"; }
  MessageType Type() const override { return message_type::kNodeUpdate; }
};

// Type 14: a message for the MQTT manager.
struct MqttPublishMessage final : Message {
  std::string Data;   // bytes
  std::string Topic;  // suffix under the device's topic prefix
  bool NewFlowTag = false;
  bool Persist = false;      // goes through the persistent publish queue
  bool NoBaseTopic = false;  // the topic is used without the device's prefix
  // Not part of the JSON or queue form: called by the MQTT manager once a persistent message
  // is durably queued, or a direct publication is done, with the error when that failed.
  std::function<void(const Error&)> OnHandedOver{};

  std::string String() const override;
  MessageType Type() const override { return message_type::kMqttPublish; }
};

// Type 15: whether the MQTT connection is open.
struct MqttStatusCheckMessage final : Message {
  explicit MqttStatusCheckMessage(bool open = false) : value(open) {}
  bool value;

  std::string String() const override;
  MessageType Type() const override { return message_type::kMqttStatusCheck; }
};

}  // namespace tyvo::pubsub
