#include "agent/application/kill_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <any>
#include <chrono>
#include <thread>

#include "agent/application/testing/blocked_signals.h"

namespace tyvo::application {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(KillWatchTest, ValueOnAQueueFiresTheTrigger) {
  auto quiet = std::make_shared<KillQueue>();
  auto killer = std::make_shared<KillQueue>();
  ShutdownTrigger trigger;
  KillWatch watch({{"quiet", quiet}, {"killer", killer}}, trigger, logging::Logger());
  std::thread sender([&] { killer->Send(std::any(true)); });
  trigger.Wait();
  sender.join();
}

// What the agent does on SIGTERM: the trigger's wait returns and the kill watch ends, then the
// shutdown starts. None of it may wait for a timer.
TEST(KillWatchTest, ShutdownStartsAtOnceAfterSigterm) {
  testing::BlockedSignals blocked({SIGTERM});
  auto open_queue = std::make_shared<KillQueue>();
  ShutdownTrigger trigger;
  trigger.ArmSignals({SIGTERM});
  Clock::time_point signalled;
  Clock::duration to_shutdown;
  {
    KillWatch watch({{"node", open_queue}}, trigger, logging::Logger());
    std::thread signaller([&] {
      std::this_thread::sleep_for(20ms);  // the watch's tasks are waiting by then
      signalled = Clock::now();
      kill(getpid(), SIGTERM);
    });
    trigger.Wait();
    signaller.join();
  }
  to_shutdown = Clock::now() - signalled;
  EXPECT_LT(to_shutdown, 50ms);
  EXPECT_TRUE(open_queue->closed());  // a kill request sent now fails instead of waiting forever
}

}  // namespace
}  // namespace tyvo::application
