// NodeState: the mandatory component "node_state". It keeps a record per endpoint from the
// endpoint-connected events, and publishes the node's state report (identity, versions,
// settings, MQTT connection, platform data, every configured endpoint) for the MQTT manager
// under "state": every stating.interval, and after a remote configuration or a node update,
// at most one such triggered report per 5 s.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/discovery/toml_discovery.h"
#include "agent/components/metrics/queue_reader.h"
#include "agent/components/node_state/endpoint_state.h"
#include "agent/components/node_state/hw_version.h"
#include "agent/components/node_state/rate_limiter.h"
#include "libs/base/duration.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::node_state {

// What the reporter reads of the node component.
struct NodeView {
  std::function<std::string()> id;
  std::function<std::int64_t()> launch_time;  // Unix seconds
};

struct NodeStateOptions {
  std::string version_file = kDefaultVersionFile;
  std::string network_program = "tyvo_node_info";
  std::chrono::milliseconds network_program_timeout{30000};
  RateLimiter::Clock::duration trigger_window = std::chrono::seconds(5);
};

class NodeState final : public application::Component {
 public:
  NodeState(std::shared_ptr<discovery::Discovery> discovery, std::string node_version, NodeView node,
            NodeStateOptions options = {});
  ~NodeState() override;

  // Stops the periodic task, the report worker and the event task, and waits for them.
  Error Close() override;
  std::string ID() const override { return "node_state"; }
  void InitConfiguration(const config::Config& root) override;
  // Fixes the endpoint list (a discovery failure is returned), starts the tasks and subscribes
  // to the node events.
  Error Start(clients::Clients& services) override;

  // Builds and publishes one report now.
  void Report();
  // The report's JSON text as it would be published now.
  std::string BuildReport();

 private:
  std::map<std::string, std::string> PlatformData();
  EndpointState StoredState(const discovery::Address& address);
  void Handle(const pubsub::MessagePtr& message);
  void StoreConnectedEvent(const pubsub::EpConnectedEventData& event);
  void RequestReport();
  void RunPeriodic();
  void RunWorker();

  logging::Logger log_;
  NodeStateOptions options_;
  std::shared_ptr<discovery::Discovery> discovery_;
  std::string node_version_;
  NodeView node_;
  std::string hw_version_;

  // Fixed once Start has run.
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<pubsub::Pubsub> bus_;
  std::vector<discovery::Address> ep_addrs_;

  // Read at InitConfiguration.
  std::int64_t config_version_ = 0;
  Duration state_interval_{};
  std::string ota_channel_;
  std::int64_t sample_duration_ = 0;
  std::int64_t sample_freq_ = 0;
  std::int64_t sample_interval_ = 0;
  std::string iot_mqtt_broker_;
  std::string cloud_provider_;

  std::atomic<bool> mqtt_connected_ = false;
  RateLimiter rate_limiter_;  // used by the event task only

  std::shared_ptr<Channel<bool>> kill_ = std::make_shared<Channel<bool>>(1);
  std::thread periodic_;

  std::mutex worker_mu_;
  std::condition_variable worker_wake_;
  bool report_pending_ = false;   // guarded by worker_mu_
  bool worker_stopping_ = false;  // guarded by worker_mu_
  std::thread worker_;

  metrics::QueueReader events_;
};

}  // namespace tyvo::node_state
