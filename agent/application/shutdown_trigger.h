// ShutdownTrigger: what ends the agent's wait. It fires once a termination signal is sent to the
// process, or when a part of the agent fires it; firing again changes nothing.
//
// No signal handler runs. The program blocks the signals in its first thread before any other
// exists (BlockSignals), so that every thread inherits the mask and a signal sent to the process
// stays pending until the waiting thread reads it from a signalfd. A handler would run on
// whichever thread the kernel picks, and under ThreadSanitizer only once that thread passes an
// intercepted call, which a thread that waits for good may never do.
#pragma once

#include <initializer_list>

#include "libs/base/unique_fd.h"

namespace tyvo::application {

// Blocks `signals` in the calling thread; the threads it starts from then on inherit the mask.
// A program calls it first, before it starts any thread. The programs it runs through
// RunCommand get an empty mask back.
void BlockSignals(std::initializer_list<int> signals);

class ShutdownTrigger {
 public:
  ShutdownTrigger();
  ShutdownTrigger(const ShutdownTrigger&) = delete;
  ShutdownTrigger& operator=(const ShutdownTrigger&) = delete;

  // Lets `signals`, sent to the process, fire this trigger: Wait reads them from a descriptor,
  // also those sent before it was armed. The signals must be blocked in every thread
  // (BlockSignals), or their default action still ends the process.
  void ArmSignals(std::initializer_list<int> signals);

  // Fires the trigger. Safe from any thread.
  void Fire();

  // Blocks until the trigger has fired.
  void Wait();

 private:
  UniqueFd event_;
  UniqueFd signals_;  // the armed signals' signalfd; none before ArmSignals
};

}  // namespace tyvo::application
