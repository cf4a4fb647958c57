#include "agent/application/shutdown_trigger.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "agent/application/testing/blocked_signals.h"

namespace tyvo::application {
namespace {

// The signal reaches the waiting thread even though the thread that armed the trigger waits for
// good in a bare system call (under ThreadSanitizer, a handler on such a thread would wait for it
// to pass an intercepted call).
TEST(ShutdownTriggerTest, SignalToTheProcessFiresItWhateverTheOtherThreadsDo) {
  testing::BlockedSignals blocked({SIGTERM});
  ShutdownTrigger trigger;
  std::atomic<bool> armed = false;
  int released = 0;  // written only atomically; the sleeper's futex sleeps while it is 0
  std::thread sleeper([&] {
    trigger.ArmSignals({SIGTERM});
    armed = true;
    // Ends once woken or released; an interrupting signal sends it back to sleep.
    while (syscall(SYS_futex, &released, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0) != 0 && errno == EINTR) {
    }
  });
  while (!armed) std::this_thread::yield();
  kill(getpid(), SIGTERM);
  trigger.Wait();
  __atomic_store_n(&released, 1, __ATOMIC_SEQ_CST);
  syscall(SYS_futex, &released, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  sleeper.join();
  trigger.Wait();  // stays fired
}

// A supervisor may stop the agent while its components start, before the trigger is armed.
TEST(ShutdownTriggerTest, SignalSentBeforeArmingFiresTheWait) {
  testing::BlockedSignals blocked({SIGINT, SIGTERM});
  ShutdownTrigger trigger;
  kill(getpid(), SIGINT);
  trigger.ArmSignals({SIGINT, SIGTERM});
  trigger.Wait();
}

TEST(ShutdownTriggerTest, FiredTwiceFromTasks) {
  ShutdownTrigger trigger;
  std::thread a([&] { trigger.Fire(); });
  std::thread b([&] { trigger.Fire(); });
  trigger.Wait();
  a.join();
  b.join();
}

}  // namespace
}  // namespace tyvo::application
