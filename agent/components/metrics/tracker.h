// Tracker: the optional component "tracker", the path by which node events reach the cloud.
// It takes the endpoint-connected, endpoint-log and samples-uploaded events of the bus, stamps
// them with the node's id (and the connected event with the node's version) and republishes
// their JSON for the MQTT manager under the topic "events".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/application/component.h"
#include "agent/components/metrics/queue_reader.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::metrics {

// What the tracker reads of the node; neither changes while the agent runs.
struct NodeIdentity {
  std::function<std::string()> id;
  std::function<std::string()> version;
};

class Tracker final : public application::Component {
 public:
  explicit Tracker(NodeIdentity node);

  // Stops reading the bus.
  Error Close() override;
  std::string ID() const override { return "tracker"; }
  void InitConfiguration(const config::Config&) override {}
  Error Start(clients::Clients& services) override;

 private:
  void Handle(const pubsub::MessagePtr& message) const;
  // Publishes the event's JSON for the MQTT manager, or logs why it cannot be encoded.
  template <typename Event>
  void Forward(const Event& event, bool persist) const;

  logging::Logger log_;
  NodeIdentity node_;
  std::shared_ptr<pubsub::Pubsub> bus_;
  QueueReader reader_;
};

}  // namespace tyvo::metrics
