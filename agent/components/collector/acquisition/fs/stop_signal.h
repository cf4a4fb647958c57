// A stop flag that sleeping tasks wait on, so that stopping wakes them at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tyvo::acquisition::fs {

class StopSignal {
 public:
  void Set() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

  // True when stopped before `deadline`.
  template <typename Clock, typename D>
  bool WaitUntil(std::chrono::time_point<Clock, D> deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return stopped_; });
  }

  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) {
    return WaitUntil(std::chrono::steady_clock::now() + d);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace tyvo::acquisition::fs
