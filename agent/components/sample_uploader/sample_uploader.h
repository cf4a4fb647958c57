// The single-sample uploader, component "single sample uploader": every sample the collector
// publishes on topic 4 becomes one EndpointSample, published through the MQTT manager as a
// persistent message on "events/samples".
//
// A sample is accepted (so that the collector deletes it from its endpoint) only once the MQTT
// manager reports its record durably queued, or after the error line of a sample that can never
// be encoded. A sample that is not queued stays on its endpoint and comes again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/collector/acquisition/common/sample_wrapper.h"
#include "agent/pubsub/pubsub.h"
#include "libs/base/channel.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::sample_uploader {

inline constexpr char kSamplesTopic[] = "events/samples";

// What the uploader reads of the node component; safe from any thread.
struct NodeView {
  std::function<std::string()> id;
  std::function<std::string()> version;
  std::function<std::string()> os_version;
  std::function<std::uint16_t()> sampling_interval;  // seconds
};

struct SampleUploaderOptions {
  int workers = 2;
  // Samples waiting for a worker; beyond it the receiving task waits, and the bus drops a sample
  // it cannot hand over within its time-out (the sample then stays on its endpoint).
  std::size_t backlog = 64;
};

class SampleUploader final : public application::Component {
 public:
  explicit SampleUploader(NodeView node, SampleUploaderOptions options = {});
  ~SampleUploader() override { Close(); }

  // Stops receiving and joins the workers; samples still waiting are left to their endpoints.
  Error Close() override;
  std::string ID() const override { return "single sample uploader"; }
  // Declares sample_uploader.toggle (default true).
  void InitConfiguration(const config::Config& root) override;
  // When on: starts the receiving task and the workers and subscribes to topic 4.
  Error Start(clients::Clients& services) override;

 private:
  using WrapperPtr = std::shared_ptr<const acquisition::SampleWrapper>;

  void incoming();
  void work();
  void upload(const acquisition::SampleWrapper& wrapper);

  const NodeView node_;
  const SampleUploaderOptions options_;
  const logging::Logger log_;
  bool isActive_ = false;
  std::shared_ptr<pubsub::Pubsub> pubsub_;
  std::shared_ptr<pubsub::MessageQueue> sampleWrappersChannel_ = std::make_shared<pubsub::MessageQueue>();
  Channel<WrapperPtr> work_;
  std::atomic<bool> stopping_{false};
  std::mutex closeMu_;
  std::thread receiver_;
  std::vector<std::thread> workers_;
};

}  // namespace tyvo::sample_uploader
