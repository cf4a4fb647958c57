// BlockedSignals: blocks signals in the calling thread for as long as it lives, as the agent
// blocks SIGINT and SIGTERM first thing, so that a test can send them to its own process for a
// ShutdownTrigger to take instead of ending the test program. Made before the test starts any
// thread (they inherit the mask); the old mask comes back at its end, so nothing it blocked may
// still be pending then.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace tyvo::application::testing {

class BlockedSignals {
 public:
  explicit BlockedSignals(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int number : signals) sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace tyvo::application::testing
