#include "agent/application/shutdown_trigger.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace tyvo::application {

namespace {

sigset_t SetOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : signals) sigaddset(&set, number);
  return set;
}

}  // namespace

void BlockSignals(std::initializer_list<int> signals) {
  sigset_t set = SetOf(signals);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownTrigger::ShutdownTrigger() : event_(eventfd(0, EFD_CLOEXEC)) {
  if (!event_.valid()) std::abort();  // out of descriptors at start-up: nothing sensible to do
}

void ShutdownTrigger::ArmSignals(std::initializer_list<int> signals) {
  sigset_t set = SetOf(signals);
  signals_.reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_.valid()) std::abort();  // out of descriptors at start-up, as above
}

void ShutdownTrigger::Fire() {
  std::uint64_t one = 1;
  (void)!write(event_.get(), &one, sizeof one);
}

void ShutdownTrigger::Wait() {
  for (;;) {
    pollfd ready[2] = {{event_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};  // -1 before ArmSignals: skipped
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[0].revents != 0) return;
    // A signal taken from the descriptor leaves the trigger fired for later waits.
    signalfd_siginfo taken;
    if (read(signals_.get(), &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) Fire();
  }
}

}  // namespace tyvo::application
