// The session uploader ("sample uploader"): drains the storage queue "session_upload", which
// the packer fills with session packages, strictly oldest first. Every 5 s it posts the head
// package to the cloud dispatcher and removes it only once the dispatcher accepted it; a
// package the dispatcher refuses for what it is moves to the kept queue
// "session_upload_rejected" so it cannot hold back every later package.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/application/component.h"
#include "agent/pubsub/metric_message.h"
#include "agent/pubsub/pubsub.h"
#include "agent/utils/repeating_task.h"
#include "agent/utils/task_set.h"
#include "libs/clients/dispatcher/dispatcher_client.h"
#include "libs/clients/logging/logger.h"
#include "libs/storage/storage.h"

namespace tyvo::uploader {

inline constexpr std::string_view kSessionQueue = "session_upload";
inline constexpr std::string_view kRejectedQueue = "session_upload_rejected";

// What the uploader asks of the node component.
struct NodeView {
  std::function<std::string()> id;
  std::function<std::uint16_t()> sampling_interval;  // seconds
};

struct UploaderOptions {
  Duration interval = std::chrono::seconds(5);
};

class Uploader final : public application::Component {
 public:
  explicit Uploader(NodeView node, UploaderOptions options = {});
  ~Uploader() override { Close(); }

  // Stops the loop and waits for an upload under way; the package then stays queued.
  Error Close() override;
  std::string ID() const override { return "sample uploader"; }
  void InitConfiguration(const config::Config&) override {}
  Error Start(clients::Clients& services) override;

  // One attempt at the queue's oldest package.
  Error process();

 private:
  // Whether the dispatcher refused the package itself, so sending it again cannot succeed.
  static bool IsRefusal(const Error& err);
  // Metrics and events leave from tasks of their own, so that the bus never holds the loop.
  void PublishMetrics(std::vector<pubsub::MetricFields> metrics);
  void PublishEvent(std::shared_ptr<const pubsub::Message> event);

  const NodeView node_;
  const UploaderOptions options_;
  logging::Logger log_;
  std::shared_ptr<storage::Queue> queue_;
  std::shared_ptr<storage::Queue> rejected_;
  std::shared_ptr<dispatcher::Client> dispatcher_;
  std::shared_ptr<pubsub::Pubsub> bus_;
  RepeatingTask loop_;
  TaskSet publishing_;  // joined by Close after the loop
};

}  // namespace tyvo::uploader
