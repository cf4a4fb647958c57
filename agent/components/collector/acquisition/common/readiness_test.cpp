/*
 * Tests that ReadinessWatchers queues carry only changes, that Drop turns a brief loss into a
 * false-then-true pair, and that StopAll ends tasks blocked on a reader that never reads.
 */
#include "agent/components/collector/acquisition/common/readiness.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tyvo::acquisition {
namespace {

using namespace std::chrono_literals;

TEST(ReadinessWatchers, EveryQueueGetsEveryChangeButNotTheFirstValue) {
  std::atomic<bool> ready{true};
  ReadinessWatchers watchers([&] { return ready.load(); }, 1ms);
  auto a = watchers.Add();
  auto b = watchers.Add();
  EXPECT_FALSE(a->ReceiveFor(20ms));  // no change yet: nothing sent
  ready = false;
  EXPECT_EQ(a->ReceiveFor(1s).value, false);
  EXPECT_EQ(b->ReceiveFor(1s).value, false);
  ready = true;
  EXPECT_EQ(b->ReceiveFor(1s).value, true);
  EXPECT_EQ(a->ReceiveFor(1s).value, true);
}

TEST(ReadinessWatchers, AReadinessThatWentAndCameBackBetweenTwoLooksIsSentAsAChange) {
  std::atomic<bool> ready{true};
  // With a one-hour interval only Drop wakes the task here, so every value received comes from a
  // Drop.
  ReadinessWatchers watchers([&] { return ready.load(); }, 1h);
  auto queue = watchers.Add();
  watchers.Drop();
  EXPECT_EQ(queue->ReceiveFor(1s).value, false);
  EXPECT_EQ(queue->ReceiveFor(1s).value, true);
  ready = false;
  watchers.Drop();
  EXPECT_EQ(queue->ReceiveFor(1s).value, false);
  watchers.Drop();  // already sent as gone
  EXPECT_FALSE(queue->ReceiveFor(20ms));
}

TEST(ReadinessWatchers, StopsTasksBlockedOnAReaderThatLeft) {
  std::atomic<int> polls{0};
  // Odd polls give false and even ones true: the poll in Add (1) gives false, and the task's first
  // poll (2) gives true, which is a change.
  ReadinessWatchers watchers([&] { return ++polls % 2 == 0; }, 1ms);
  auto queue = watchers.Add();
  while (polls < 2) std::this_thread::sleep_for(1ms);  // the second poll is a change: the task waits on its send
  std::this_thread::sleep_for(5ms);
  watchers.StopAll();
  EXPECT_TRUE(queue->closed());
  EXPECT_TRUE(watchers.Add()->closed());
}

}  // namespace
}  // namespace tyvo::acquisition
