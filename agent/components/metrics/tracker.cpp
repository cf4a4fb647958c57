#include "agent/components/metrics/tracker.h"

#include "agent/pubsub/message_json.h"
#include "agent/pubsub/messages.h"

namespace tyvo::metrics {

namespace {

// The event with the node's fields set; the published original is shared and stays untouched.
template <typename Event>
Event Stamped(const pubsub::Message& message, const NodeIdentity& node) {
  Event event = static_cast<const Event&>(message);
  event.NodeID = node.id();
  if constexpr (std::is_same_v<Event, pubsub::EpConnectedEventData>) event.NodeAppVersion = node.version();
  return event;
}

}  // namespace

Tracker::Tracker(NodeIdentity node) : log_(logging::NewContextLogger("tracker")), node_(std::move(node)) {}

Error Tracker::Start(clients::Clients& services) {
  bus_ = services.Pubsub();
  auto queue = std::make_shared<pubsub::MessageQueue>();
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
  nlohmann::ordered_json json;
  bool persist = true;
  switch (message->Type()) {
    case type::kEpConnectedEvent:
      json = pubsub::ToJson(Stamped<pubsub::EpConnectedEventData>(*message, node_));
      break;
    case type::kEpLogEvent:
      json = pubsub::ToJson(Stamped<pubsub::EpLogEventData>(*message, node_));
      break;
    case type::kNodeUploadedSamplesEvent:
      json = pubsub::ToJson(Stamped<pubsub::NodeUploadedSamplesEventData>(*message, node_));
      persist = false;
      break;
    default:
      return;
  }
  auto publish = std::make_shared<pubsub::MqttPublishMessage>();
  publish->Data = pubsub::JsonText(json);
  publish->Topic = "events";
  publish->Persist = persist;
  if (Error error = bus_->Publish(pubsub::TopicMqttPublish, publish); !error.ok()) {
    log_.Error("Failed sending mqtt iot event with error %s", error);
  }
}

}  // namespace tyvo::metrics
