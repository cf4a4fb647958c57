// The collector's stop: set once by Close; waits end early when it comes, and hand-over waits
// registered with it are woken.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>

#include "agent/components/collector/acquisition/common/sample_wrapper.h"
#include "libs/base/duration.h"

namespace tyvo::collector {

class StopSignal {
 public:
  void Stop() {
    std::set<acquisition::HandOverReceipt*> watched;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      watched = watched_;
    }
    changed_.notify_all();
    for (auto* receipt : watched) receipt->Interrupt();
  }
  bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  // True when stopped before `d` passed.
  bool WaitFor(Duration d) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, d, [this] { return stopped_; });
  }
  // Waits for the receipt's acceptance; false on time-out or stop.
  bool WaitAccepted(acquisition::HandOverReceipt& receipt, Duration timeout) {
    {
      std::lock_guard lock(mu_);
      watched_.insert(&receipt);
    }
    bool accepted = receipt.WaitAccepted(timeout, [this] { return Stopped(); });
    std::lock_guard lock(mu_);
    watched_.erase(&receipt);
    return accepted;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::set<acquisition::HandOverReceipt*> watched_;
};

}  // namespace tyvo::collector
