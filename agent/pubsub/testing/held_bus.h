// A bus whose Publish holds its caller on chosen topics until Release, as if a subscriber that
// never takes its messages could make the bus wait. Tests use it to show that a component's
// own work goes on while a publish of its hangs. Everything else goes to the bus it wraps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "agent/pubsub/pubsub.h"

namespace tyvo::pubsub::testing {

class HeldBus final : public Pubsub {
 public:
  HeldBus(std::shared_ptr<Pubsub> bus, std::set<Topic> held) : bus_(std::move(bus)), held_(std::move(held)) {}

  Error Close() override {
    Release();
    return bus_->Close();
  }
  Error Publish(Topic topic, MessagePtr message) override {
    if (held_.contains(topic)) {
      std::unique_lock lock(mu_);
      ++holding_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return bus_->Publish(topic, std::move(message));
  }
  Error Subscribe(Topic topic, std::shared_ptr<MessageQueue> queue) override {
    return bus_->Subscribe(topic, std::move(queue));
  }
  std::size_t Subscribers(Topic topic) const override { return bus_->Subscribers(topic); }

  // Lets every held and later publish through.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until at least `count` publishes were held, at most `deadline`.
  bool WaitHolding(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, deadline, [&] { return holding_ >= count; });
  }

 private:
  const std::shared_ptr<Pubsub> bus_;
  const std::set<Topic> held_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t holding_ = 0;
  bool released_ = false;
};

}  // namespace tyvo::pubsub::testing
