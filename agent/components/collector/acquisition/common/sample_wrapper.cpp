/*
 * Implements the hand-over receipt as a flag under a mutex, with a condition variable that wakes
 * waiters on Accept or Interrupt, and gives the wrapper its log text.
 */
#include "agent/components/collector/acquisition/common/sample_wrapper.h"

#include "libs/base/text.h"

namespace tyvo::acquisition {

void HandOverReceipt::Accept() {
  {
    std::lock_guard lock(mu_);
    accepted_ = true;
  }
  changed_.notify_all();
}

bool HandOverReceipt::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool HandOverReceipt::WaitAccepted(Duration timeout, const std::function<bool()>& stop) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  while (!accepted_) {
    if (stop && stop()) return false;
    // On timeout the flag is read once more, so an Accept that lands at the deadline still counts.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return accepted_;
  }
  return true;
}

void HandOverReceipt::Interrupt() {
  // Taking the lock orders the wake-up after a waiter's look at its stop condition.
  { std::lock_guard lock(mu_); }
  changed_.notify_all();
}

std::string SampleWrapper::String() const { return Format("sample wrapper from EP MAC: %s", EndpointId); }

}  // namespace tyvo::acquisition
