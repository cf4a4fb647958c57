// QueueReader: the task of a component that reads one bus queue until it closes.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "agent/pubsub/message.h"

namespace tyvo::metrics {

class QueueReader {
 public:
  using Handler = std::function<void(const pubsub::MessagePtr&)>;

  QueueReader() = default;
  QueueReader(const QueueReader&) = delete;
  QueueReader& operator=(const QueueReader&) = delete;
  ~QueueReader() { Stop(); }

  // Hands every message of the queue to `handle`, in a thread of its own, until the queue is
  // closed (by the bus at shutdown, or by Stop).
  void Start(std::shared_ptr<pubsub::MessageQueue> queue, Handler handle) {
    queue_ = std::move(queue);
    thread_ = std::thread([queue = queue_, handle = std::move(handle)] {
      while (auto message = queue->Receive()) handle(*message);
    });
  }

  // Closes the queue and waits for the thread. Safe to call more than once.
  void Stop() {
    if (queue_) queue_->Close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<pubsub::MessageQueue> queue_;
  std::thread thread_;
};

}  // namespace tyvo::metrics
