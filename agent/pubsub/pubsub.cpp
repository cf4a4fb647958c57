#include "agent/pubsub/pubsub.h"

#include <map>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "agent/pubsub/delivery_worker.h"

namespace tyvo::pubsub {
namespace {

class Bus final : public Pubsub {
 public:
  explicit Bus(PubsubOptions options) : options_(std::move(options)) {}
  ~Bus() override { Close(); }

  Error Close() override {
    std::unique_lock lock(mu_);
    if (closed_) return Error();
    closed_ = true;
    // Queues first: from then on no hand-over can succeed, and a worker waiting on a full
    // queue wakes up. Each distinct queue is closed once.
    for (auto& [queue, worker] : workers_) queue->Close();
    for (auto& [queue, worker] : workers_) worker->Stop();
    for (auto& [queue, worker] : workers_) worker->Join();
    return Error();
  }

  Error Publish(Topic topic, MessagePtr message) override {
    std::shared_lock lock(mu_);
    if (closed_) {
      options_.log.Warning("channels are closed, publish message is ommited");
      return Error();
    }
    auto it = subscribers_.find(topic);
    if (it == subscribers_.end()) return Error();
    for (DeliveryWorker* worker : it->second) worker->Offer(message);
    return Error();
  }

  Error Subscribe(Topic topic, std::shared_ptr<MessageQueue> queue) override {
    std::unique_lock lock(mu_);
    if (closed_) return Error();  // accepted; nothing is ever published to it
    auto& worker = workers_[queue];
    if (!worker) worker = std::make_unique<DeliveryWorker>(queue, options_.delivery_timeout, options_.log);
    subscribers_[topic].push_back(worker.get());
    return Error();
  }

  std::size_t Subscribers(Topic topic) const override {
    std::shared_lock lock(mu_);
    if (closed_) return 0;
    auto it = subscribers_.find(topic);
    return it == subscribers_.end() ? 0 : it->second.size();
  }

 private:
  const PubsubOptions options_;
  mutable std::shared_mutex mu_;
  bool closed_ = false;
  // One worker per distinct queue; a topic lists it once per subscription, in order.
  std::map<std::shared_ptr<MessageQueue>, std::unique_ptr<DeliveryWorker>> workers_;
  std::map<Topic, std::vector<DeliveryWorker*>> subscribers_;
};

}  // namespace

std::shared_ptr<Pubsub> New(PubsubOptions options) { return std::make_shared<Bus>(std::move(options)); }

}  // namespace tyvo::pubsub
