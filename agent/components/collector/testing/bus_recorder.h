// Records what is published on some topics of a bus, and can accept sample wrappers as a
// consumer would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/components/collector/acquisition/common/sample_wrapper.h"
#include "agent/pubsub/metric_message.h"
#include "agent/pubsub/pubsub.h"

namespace tyvo::collector::testing {

// Subscribes one bounded queue to the given topics and drains it on a reader thread that the
// constructor starts. The thread appends every non-null message to a list under mu_ and wakes any
// waiters. Sample wrappers are offered to the accept callback before they are recorded, so a test
// sees them already accepted. The query methods all work on a locked copy of the list, and WaitFor
// re-runs a predicate over those copies until it holds or 10 s pass.
class BusRecorder {
 public:
  // `accept` decides, per wrapper, whether this consumer accepts it.
  BusRecorder(std::shared_ptr<pubsub::Pubsub> bus, std::vector<pubsub::Topic> topics,
              std::function<bool(const acquisition::SampleWrapper&)> accept = nullptr)
      : accept_(std::move(accept)) {
    for (auto topic : topics) bus->Subscribe(topic, queue_);
    reader_ = std::thread([this] { Read(); });
  }
  ~BusRecorder() {
    // Closing the queue is what ends the reader's Receive loop, so it must come before the join.
    queue_->Close();
    reader_.join();
  }

  std::vector<pubsub::MessagePtr> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  template <typename T>
  std::vector<std::shared_ptr<const T>> Of(pubsub::MessageType type) const {
    std::vector<std::shared_ptr<const T>> found;
    for (const auto& m : Messages()) {
      // The cast relies on the Type tag matching the concrete class of the message.
      if (m->Type() == type) found.push_back(std::static_pointer_cast<const T>(m));
    }
    return found;
  }
  std::vector<std::shared_ptr<const acquisition::SampleWrapper>> Samples() const {
    return Of<acquisition::SampleWrapper>(pubsub::message_type::kSampleWrapper);
  }
  // Metrics named `what`.
  std::vector<std::shared_ptr<const pubsub::MetricMessage>> Metrics(const std::string& what) const {
    std::vector<std::shared_ptr<const pubsub::MetricMessage>> found;
    for (const auto& m : Of<pubsub::MetricMessage>(pubsub::message_type::kMetric)) {
      if (m->what == what) found.push_back(m);
    }
    return found;
  }
  // Waits until `done` holds for the messages seen, at most 10 s.
  bool WaitFor(const std::function<bool(const BusRecorder&)>& done) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(mu_);
    while (true) {
      // The predicate runs unlocked because it will usually call Messages(), which takes the same
      // non-recursive mu_.
      lock.unlock();
      bool ok = done(*this);
      lock.lock();
      if (ok) return true;
      // Each notification or spurious wake loops back to re-check, and at the deadline the
      // predicate gets one last check.
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        lock.unlock();
        return done(*this);
      }
    }
  }

 private:
  void Read() {
    while (auto message = queue_->Receive()) {
      // Null messages are skipped, neither recorded nor signalled as a change.
      if (!*message) continue;
      if ((*message)->Type() == pubsub::message_type::kSampleWrapper) {
        const auto& wrapper = static_cast<const acquisition::SampleWrapper&>(**message);
        if (accept_ && accept_(wrapper)) wrapper.Accept();
      }
      {
        std::lock_guard lock(mu_);
        messages_.push_back(*message);
      }
      changed_.notify_all();
    }
  }

  const std::function<bool(const acquisition::SampleWrapper&)> accept_;
  const std::shared_ptr<pubsub::MessageQueue> queue_ = std::make_shared<pubsub::MessageQueue>(1024);
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<pubsub::MessagePtr> messages_;
  std::thread reader_;
};

}  // namespace tyvo::collector::testing
