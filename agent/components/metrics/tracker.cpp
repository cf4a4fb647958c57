/*
 * Forwards node events from the bus to the MQTT manager. Start subscribes a queue to the
 * node-events topic, and a QueueReader calls Handle for each message it takes. Handle keeps three
 * event types and copies each with the node id stamped in, plus the node version for the connected
 * event. Forward encodes the copy as JSON, checks that it can be encoded, and publishes it as an
 * MqttPublishMessage with topic "events". Connected and log events are marked to persist; upload
 * events are not.
 */
#include "agent/components/metrics/tracker.h"

#include <map>

#include "agent/pubsub/message_json.h"
#include "agent/pubsub/messages.h"
#include "libs/base/text.h"
#include "libs/json_fields/write.h"

namespace tyvo::metrics {

namespace {

// The event with the node's fields set; the published original is shared and stays untouched.
template <typename Event>
Event Stamped(const pubsub::Message& message, const NodeIdentity& node) {
  // The static_cast relies on Handle having matched the message type; copying keeps the shared,
  // published message unchanged.
  Event event = static_cast<const Event&>(message);
  event.NodeID = node.id();
  if constexpr (std::is_same_v<Event, pubsub::EpConnectedEventData>) event.NodeAppVersion = node.version();
  return event;
}

// The events with their field names, as an encoding failure logs them.
std::string FieldText(const pubsub::EpConnectedEventData& e) {
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : e.Values) {
    // Floats go through Format so non-finite values print as text (for example temperature:NaN)
    // rather than JSON's null; other values use dump, e.g. -60. The std::map sorts keys, so
    // bleRSSI is printed before temperature.
    values[key] = value.is_number_float() ? Format("%v", value.get<double>()) : value.dump();
  }
  return Format(
      "{EventType:%s Address:%s EventTime:%d Values:%v HWRevision:%s FWVersion:%s NodeID:%s NodeAppVersion:%s}",
      e.EventType, e.Address, e.EventTime, values, e.HWRevision, e.FWVersion, e.NodeID, e.NodeAppVersion);
}
std::string FieldText(const pubsub::EpLogEventData& e) {
  return Format("{EventType:%s Address:%s NodeID:%s EventID:%d EventTime:%d Data:%s}", e.EventType, e.Address, e.NodeID,
                e.EventID, e.EventTime, e.Data);
}
std::string FieldText(const pubsub::NodeUploadedSamplesEventData& e) {
  return Format("{EventType:%s NodeID:%s DurationSec:%d Success:%t SizeBytes:%d}", e.EventType, e.NodeID, e.DurationSec,
                e.Success, e.SizeBytes);
}

}  // namespace

Tracker::Tracker(NodeIdentity node) : log_(logging::NewContextLogger("tracker")), node_(std::move(node)) {}

Error Tracker::Start(clients::Clients& services) {
  bus_ = services.Pubsub();
  auto queue = std::make_shared<pubsub::MessageQueue>();
  // The reader is already running when the subscription starts delivering to the queue.
  reader_.Start(queue, [this](const pubsub::MessagePtr& message) { Handle(message); });
  bus_->Subscribe(pubsub::TopicNodeEvents, queue);
  return Error();
}

Error Tracker::Close() {
  reader_.Stop();
  return Error();
}

void Tracker::Handle(const pubsub::MessagePtr& message) const {
  namespace type = pubsub::message_type;
  switch (message->Type()) {
    // Endpoint events pass persist = true; the upload event below passes false.
    case type::kEpConnectedEvent: return Forward(Stamped<pubsub::EpConnectedEventData>(*message, node_), true);
    case type::kEpLogEvent: return Forward(Stamped<pubsub::EpLogEventData>(*message, node_), true);
    case type::kNodeUploadedSamplesEvent:
      return Forward(Stamped<pubsub::NodeUploadedSamplesEventData>(*message, node_), false);
    // Any other type, such as configuration data, is dropped without a log line.
    default: return;
  }
}

template <typename Event>
void Tracker::Forward(const Event& event, bool persist) const {
  nlohmann::ordered_json document = pubsub::ToJson(event);
  // An event that JSON cannot hold is dropped rather than sent with null in place of its values.
  if (Error error = pubsub::CheckEncodable(document); !error.ok()) {
    // The field text is logged instead of the JSON, since the JSON is exactly what could not be
    // encoded.
    log_.Error("failed marshalling event %+v with error %s", FieldText(event), error);
    return;
  }
  auto publish = std::make_shared<pubsub::MqttPublishMessage>();
  publish->Data = json::Text(document);
  publish->Topic = "events";
  publish->Persist = persist;
  // A failed publish is only logged: the event is not retried.
  if (Error error = bus_->Publish(pubsub::TopicMqttPublish, publish); !error.ok()) {
    log_.Error("Failed sending mqtt iot event with error %s", error);
  }
}

}  // namespace tyvo::metrics
