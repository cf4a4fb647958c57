// The deliveries to one subscriber queue: messages waiting with their deadlines, and the one
// thread that hands them over in turn. Memory held is bounded by what is published within
// one delivery time-out: anything older is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/pubsub/message.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::pubsub {

class DeliveryWorker {
 public:
  DeliveryWorker(std::shared_ptr<MessageQueue> queue, std::chrono::milliseconds timeout, logging::Logger log);
  ~DeliveryWorker();
  DeliveryWorker(const DeliveryWorker&) = delete;
  DeliveryWorker& operator=(const DeliveryWorker&) = delete;

  // Queues a delivery; never blocks for the subscriber.
  void Offer(MessagePtr message);
  // Drops every waiting delivery and makes the thread end; a hand-over in progress ends when
  // the subscriber's queue is closed or its deadline passes.
  void Stop();
  void Join();

 private:
  using Clock = std::chrono::steady_clock;
  struct Delivery {
    MessagePtr message;
    Clock::time_point deadline;
  };

  void Run();

  const std::shared_ptr<MessageQueue> queue_;
  const std::chrono::milliseconds timeout_;
  const logging::Logger log_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Delivery> pending_;  // guarded by mu_
  bool stopping_ = false;         // guarded by mu_
  std::thread thread_;
};

}  // namespace tyvo::pubsub
