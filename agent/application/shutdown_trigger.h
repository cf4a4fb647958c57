// ShutdownTrigger: what ends the agent's wait. It fires once a termination signal reaches any
// thread of the process, or when a part of the agent fires it; firing again changes nothing.
//
// Signals are taken by a process-wide handler that only writes to an eventfd, so the thread the
// kernel picks to run it does not matter and nothing unsafe runs inside the handler.
#pragma once

#include <initializer_list>

#include "libs/base/unique_fd.h"

namespace tyvo::application {

class ShutdownTrigger {
 public:
  ShutdownTrigger();
  ShutdownTrigger(const ShutdownTrigger&) = delete;
  ShutdownTrigger& operator=(const ShutdownTrigger&) = delete;
  ~ShutdownTrigger();

  // Installs the process-wide handler of `signals`, which fires this trigger. One trigger at a
  // time owns the signals; its destruction gives them back their default action.
  void ArmSignals(std::initializer_list<int> signals);

  // Fires the trigger. Safe from any thread.
  void Fire();

  // Blocks until the trigger has fired.
  void Wait();

 private:
  UniqueFd event_;
  bool owns_signals_ = false;
};

}  // namespace tyvo::application
