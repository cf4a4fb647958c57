#include "agent/application/shutdown_trigger.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace tyvo::application {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownTriggerTest, SignalToAnyThreadFiresIt) {
  ShutdownTrigger trigger;
  trigger.ArmSignals({SIGTERM});
  std::thread other([] {
    std::this_thread::sleep_for(20ms);
    pthread_kill(pthread_self(), SIGTERM);  // the signal reaches this thread, not the waiting one
  });
  trigger.Wait();
  other.join();
  trigger.Wait();  // stays fired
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
