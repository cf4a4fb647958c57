#include "agent/application/shutdown_trigger.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tyvo::application {

namespace {

std::atomic<int> signal_event{-1};
std::vector<int> armed_signals;  // touched only by the owning trigger, on one thread

void OnSignal(int) {
  int saved = errno;
  std::uint64_t one = 1;
  int fd = signal_event.load();
  if (fd >= 0) (void)!write(fd, &one, sizeof one);
  errno = saved;
}

}  // namespace

ShutdownTrigger::ShutdownTrigger() : event_(eventfd(0, EFD_CLOEXEC)) {
  if (!event_.valid()) std::abort();  // out of descriptors at start-up: nothing sensible to do
}

ShutdownTrigger::~ShutdownTrigger() {
  if (!owns_signals_) return;
  for (int number : armed_signals) signal(number, SIG_DFL);
  armed_signals.clear();
  signal_event.store(-1);
}

void ShutdownTrigger::ArmSignals(std::initializer_list<int> signals) {
  signal_event.store(event_.get());
  owns_signals_ = true;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int number : signals) {
    sigaction(number, &action, nullptr);
    sigaddset(&unblock, number);
    armed_signals.push_back(number);
  }
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

void ShutdownTrigger::Fire() {
  std::uint64_t one = 1;
  (void)!write(event_.get(), &one, sizeof one);
}

void ShutdownTrigger::Wait() {
  pollfd ready{event_.get(), POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace tyvo::application
