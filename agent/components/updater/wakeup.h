// Wakeup: a wait that ends at its time-out, at a notification or for good at Stop. The updater's
// tasks wait on it so that Close ends every wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "libs/base/duration.h"

namespace tyvo::updater {

class Wakeup {
 public:
  enum class Why { kTimeout, kNotified, kStopped };

  // Returns at once when stopped, or when notified since the last wait.
  Why WaitFor(Duration timeout) {
    std::unique_lock lock(mu_);
    bool woken = cv_.wait_for(lock, timeout, [this] { return stopped_ || notified_; });
    if (stopped_) return Why::kStopped;
    notified_ = false;
    return woken ? Why::kNotified : Why::kTimeout;
  }
  void Notify() {
    std::lock_guard lock(mu_);
    notified_ = true;
    cv_.notify_all();
  }
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool notified_ = false;
};

}  // namespace tyvo::updater
