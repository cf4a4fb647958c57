/*
 * Tests the Scheduler with real time and short @every intervals. Runs report through a channel or
 * atomic counters. Waits are bounded by deadlines of a second or two, so a failing case ends
 * instead of hanging.
 */
#include "agent/utils/scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libs/base/channel.h"

namespace tyvo::scheduler {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SchedulerTest, EveryJobFirstRunsOneIntervalAfterStartThenRepeats) {
  Channel<Clock::time_point> runs(16);
  Scheduler cron;
  ASSERT_TRUE(cron.Add("@every 40ms", [&] { runs.SendFor(Clock::now(), 1s); }).ok());
  Clock::time_point started = Clock::now();
  cron.Start();
  auto first = runs.ReceiveFor(2s);
  ASSERT_TRUE(first);
  // The bound is 35 ms rather than 40 ms to leave room for the gap between the steady clock read
  // here and the wall clock the scheduler uses.
  EXPECT_GE(*first.value - started, 35ms);
  ASSERT_TRUE(runs.ReceiveFor(2s));
  ASSERT_TRUE(runs.ReceiveFor(2s));
  cron.Stop();
}

TEST(SchedulerTest, NothingRunsBeforeStartOrAfterStop) {
  Scheduler cron;
  std::atomic<int> count = 0;
  ASSERT_TRUE(cron.Add("@every 10ms", [&] { ++count; }).ok());
  // Start has not been called, so no entry has a next time, and a 10 ms job must not run within 50
  // ms.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count.load(), 0);
  cron.Start();
  Clock::time_point deadline = Clock::now() + 2s;
  while (count.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  cron.Stop();
  int after_stop = count.load();
  EXPECT_GT(after_stop, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count.load(), after_stop);
}

TEST(SchedulerTest, SlowRunDoesNotHoldBackTheNext) {
  Channel<bool> release;
  Scheduler cron;
  std::atomic<int> started = 0;
  ASSERT_TRUE(cron.Add("@every 20ms",
                       [&] {
                         ++started;
                         // Every run blocks here, so three starts prove that new runs launch while
                         // earlier ones are still running. Closing the channel releases them all
                         // before Stop joins them.
                         release.Receive();  // blocks until the test closes the channel
                       })
                  .ok());
  cron.Start();
  Clock::time_point deadline = Clock::now() + 2s;
  while (started.load() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(started.load(), 3);
  release.Close();
  cron.Stop();
}

TEST(SchedulerTest, StopWaitsForRunningJobs) {
  Scheduler cron;
  std::atomic<bool> entered = false;
  std::atomic<bool> finished = false;
  ASSERT_TRUE(cron.Add("@every 10ms",
                       [&] {
                         // Only the first run sleeps and sets finished, and later runs return at
                         // once. Stop returning with finished set therefore proves it waited for
                         // the sleeping thread.
                         if (entered.exchange(true)) return;
                         std::this_thread::sleep_for(100ms);
                         finished = true;
                       })
                  .ok());
  cron.Start();
  while (!entered.load()) std::this_thread::sleep_for(2ms);
  cron.Stop();
  EXPECT_TRUE(finished.load());
}

TEST(SchedulerTest, JobAddedWhileRunningAndRestart) {
  Channel<int> runs(16);  // outlives the scheduler, whose runs send on it
  Scheduler cron;
  cron.Start();
  ASSERT_TRUE(cron.Add("@every 10ms", [&] { runs.SendFor(1, 1s); }).ok());
  EXPECT_TRUE(runs.ReceiveFor(2s));
  cron.Stop();
  EXPECT_FALSE(cron.Running());
  // Drains runs queued before Stop, so the receive after the restart can only come from a run of
  // the restarted scheduler.
  while (runs.TryReceive()) {
  }
  cron.Start();
  EXPECT_TRUE(runs.ReceiveFor(2s));
}

TEST(SchedulerTest, BadSpecAddsNothing) {
  Scheduler cron;
  auto added = cron.Add("@every 0s", [] {});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().message(), "cron: interval of \"@every 0s\" must be above zero");
  EXPECT_FALSE(cron.Add("61 * * * * *", [] {}).ok());
}

}  // namespace
}  // namespace tyvo::scheduler
