// Collector: the mandatory component that turns the readiness of the node's endpoints into work
// (poller.h). At start it builds the strategist named by collector.strategy_name and registers
// every endpoint of every device of the node.
//
//   endpoint.sampling.interval   3600    node-wide sample-to-sample interval, seconds
//   endpoint.sampling.duration   4       node-wide sampling time, seconds
//   collector.polling_interval   5s      wait at the start of every consumption
//   clients.ota.dfu_timeout      5m0s    firmware update command time-out
//   collector.strategy_name      random  "random" or "naive"
//
// Samples are deleted from an endpoint only once a consumer accepted them. A consumer is
// configured when something subscribed to the samples topic before the collector started (the
// uploaders do when their toggle is on); with none, samples are published and deleted at once
// and a warning says so at start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/collector/poller.h"
#include "agent/components/collector/strategy/strategist.h"

namespace tyvo::collector {

// What the collector needs of the node.
struct Inventory {
  std::function<std::string()> node_id;
  std::function<std::vector<std::shared_ptr<acquisition::Device>>()> devices;
  strategy::DeviceLookup device_by_endpoint;
};

struct CollectorOptions {
  PollerTimings timings;
  strategy::StrategyOptions strategy;
};

class Collector final : public application::Component {
 public:
  explicit Collector(Inventory inventory, CollectorOptions options = {});
  ~Collector() override { Close(); }

  Error Close() override;
  std::string ID() const override { return "collector"; }
  void InitConfiguration(const config::Config& root) override;
  Error Start(clients::Clients& services) override;

 private:
  const Inventory inventory_;
  const CollectorOptions options_;
  const logging::Logger log_;
  config::DurationVar polling_interval_;
  config::Config collector_config_;
  config::DurationVar dfu_timeout_;
  config::Int64Var s2s_interval_;
  config::IntVar endpoint_sampling_time_;
  config::StringVar strategy_name_;
  std::unique_ptr<EndpointPoller> poller_;
};

}  // namespace tyvo::collector
