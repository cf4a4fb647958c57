// MetricsPusher: the optional component "metrics pusher". It keeps its interval and the bus
// and publishes nothing; it holds its place among the components.
#pragma once

#include <memory>

#include "agent/application/component.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::metrics {

class MetricsPusher final : public application::Component {
 public:
  MetricsPusher() : log_(logging::NewContextLogger("metrics_pusher")) {}

  Error Close() override { return Error(); }
  std::string ID() const override { return "metrics pusher"; }
  void InitConfiguration(const config::Config& root) override {
    push_interval_ = root.V("metrics.pusher.push_interval")
                         .Default(std::chrono::seconds(60))
                         .Usage("interval for pushing metrics")
                         .Duration();
  }
  Error Start(clients::Clients& services) override {
    bus_ = services.Pubsub();
    return Error();
  }

 private:
  logging::Logger log_;
  config::DurationVar push_interval_;
  std::shared_ptr<pubsub::Pubsub> bus_;
};

}  // namespace tyvo::metrics
