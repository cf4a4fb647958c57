/*
 * Hands messages to one subscriber queue on a dedicated thread, in the order offered. Offer stamps
 * each message with a deadline of now plus the time-out and returns at once; Run takes the oldest,
 * and sends it only while that deadline has not passed. Stop clears the waiting deliveries and
 * makes Run return at its next check; the destructor stops and then joins.
 */
#include "agent/pubsub/delivery_worker.h"

#include <utility>

namespace tyvo::pubsub {

// thread_ is declared last, so it starts only after every member Run uses has been initialised.
DeliveryWorker::DeliveryWorker(std::shared_ptr<MessageQueue> queue, std::chrono::milliseconds timeout,
                               logging::Logger log)
    : queue_(std::move(queue)), timeout_(timeout), log_(std::move(log)), thread_([this] { Run(); }) {}

DeliveryWorker::~DeliveryWorker() {
  Stop();
  Join();
}

void DeliveryWorker::Offer(MessagePtr message) {
  // The deadline is taken at offer time, so time spent waiting behind other deliveries counts
  // against the time-out.
  const auto deadline = Clock::now() + timeout_;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    pending_.push_back({std::move(message), deadline});
  }
  wake_.notify_one();
}

void DeliveryWorker::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_one();
}

void DeliveryWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

void DeliveryWorker::Run() {
  for (;;) {
    Delivery delivery;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // stopping_ is checked before pending_, so deliveries still waiting are abandoned.
      if (stopping_) return;
      delivery = std::move(pending_.front());
      pending_.pop_front();
    }
    const bool debug = log_.Enabled(logging::Level::kDebug);
    if (debug) log_.Debug(delivery.message->String());
    const auto now = Clock::now();
    // A closed queue refuses the message, so nothing reaches a queue after the bus closed it.
    const bool taken = delivery.deadline > now && queue_->SendFor(delivery.message, delivery.deadline - now);
    if (taken) {
      if (debug) log_.Debug("message consumed by subscriber");
    } else if (!queue_->closed()) {
      log_.Warning("message dispatch timed out");
    }
  }
}

}  // namespace tyvo::pubsub
