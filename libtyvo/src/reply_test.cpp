/*
 * Checks the reply channel's four outcomes across threads: a value sent from another thread
 * arrives, an empty channel times out, a dropped sender closes a waiter's unbounded wait at once,
 * and a second send or a send after the receiver is gone fails.
 */
#include "libtyvo/src/reply.h"

#include <gtest/gtest.h>

#include <thread>

namespace tyvo::reply {
namespace {

using namespace std::chrono_literals;

TEST(ReplyChannel, ValueSentFromAnotherThreadArrives) {
  auto [tx, rx] = channel<int>();
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(42)); });
  // The 10 s bound only keeps a broken channel from hanging the test; the value normally arrives
  // long before.
  const auto received = rx.wait_for(10s);
  sender.join();
  EXPECT_EQ(received.outcome, WaitOutcome::Value);
  EXPECT_EQ(received.value, 42);
}

TEST(ReplyChannel, NoValueInTimeIsATimeOut) {
  auto [tx, rx] = channel<int>();
  // The sender is still alive, so an empty channel reports TimedOut rather than Closed, even for a
  // zero wait.
  EXPECT_EQ(rx.wait_for(0ms).outcome, WaitOutcome::TimedOut);
  EXPECT_EQ(rx.wait_for(5ms).outcome, WaitOutcome::TimedOut);
  EXPECT_TRUE(tx.send(1));
  // The ready predicate is checked before any waiting, so a value already sent is taken by a zero
  // wait.
  EXPECT_EQ(rx.wait_for(0ms).outcome, WaitOutcome::Value);
}

TEST(ReplyChannel, DroppedSenderClosesTheChannelAtOnce) {
  auto [tx, rx] = channel<int>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    // Moving the sender into a local destroys it when the lambda returns, which clears
    // sender_alive and notifies the waiter.
    auto gone = std::move(tx);
  });
  const auto started = std::chrono::steady_clock::now();
  // UINT64_MAX milliseconds is past the hundred-year limit, so this takes the unbounded wait
  // branch; only the close can end it.
  EXPECT_EQ(rx.wait_for(std::chrono::duration<uint64_t, std::milli>(UINT64_MAX)).outcome, WaitOutcome::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  dropper.join();
}

TEST(ReplyChannel, SendFailsOnceTheReceiverIsGoneOrAValueWasSent) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(tx.send(1));
  // The first send already cleared sender_alive, so the second is refused.
  EXPECT_FALSE(tx.send(2));
  auto [tx2, rx2] = channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(3));
}

}  // namespace
}  // namespace tyvo::reply
