#include "agent/components/collector/acquisition/fs/ready_flag.h"

#include <gtest/gtest.h>

namespace tyvo::acquisition::fs {
namespace {

using namespace std::chrono_literals;

TEST(ReadyFlagTest, QueuesGetEveryChangeAfterTheyAreMade) {
  ReadyFlag flag;
  flag.Set(true);
  auto first = flag.Add();
  EXPECT_FALSE(first->ReceiveFor(20ms));  // the value at Add is not sent
  flag.Set(true);                         // no change
  EXPECT_FALSE(first->ReceiveFor(20ms));

  auto second = flag.Add();
  flag.Set(false);
  EXPECT_EQ(first->ReceiveFor(1s).value, false);
  EXPECT_EQ(second->ReceiveFor(1s).value, false);
  flag.Set(true);
  EXPECT_EQ(first->ReceiveFor(1s).value, true);
  EXPECT_EQ(second->ReceiveFor(1s).value, true);
  EXPECT_TRUE(flag.Get());
}

TEST(ReadyFlagTest, AReaderThatWasAwayGetsTheLatestValue) {
  ReadyFlag flag;
  auto queue = flag.Add();
  flag.Set(true);
  EXPECT_EQ(queue->ReceiveFor(1s).value, true);
  // Three changes while the reader is away: it then gets the latest value once, whether the
  // task took the first change before the others or only saw the last.
  flag.Set(false);
  flag.Set(true);
  flag.Set(false);
  EXPECT_EQ(queue->ReceiveFor(1s).value, false);
  EXPECT_FALSE(queue->ReceiveFor(20ms));
}

TEST(ReadyFlagTest, AReadinessThatGoesAndIsBackBeforeTheTaskLooksIsToldAsAChange) {
  // A failed sleep makes an emulated endpoint unready and ready again a moment later; on a busy
  // machine both changes can come before the queue's task looks, and the reader must still learn
  // that the endpoint went.
  ReadyFlag flag;
  flag.Set(true);
  auto queue = flag.Add();
  flag.Set(false);
  flag.Set(true);
  EXPECT_EQ(queue->ReceiveFor(1s).value, false);
  EXPECT_EQ(queue->ReceiveFor(1s).value, true);
}

TEST(ReadyFlagTest, StopAllEndsTasksWhoseReaderStoppedReading) {
  ReadyFlag flag;
  auto waiting = flag.Add();
  auto idle = flag.Add();
  flag.Set(true);
  std::this_thread::sleep_for(10ms);
  flag.StopAll();
  EXPECT_TRUE(waiting->closed());
  EXPECT_TRUE(idle->closed());
  EXPECT_TRUE(flag.Add()->closed());
  flag.StopAll();
}

}  // namespace
}  // namespace tyvo::acquisition::fs
