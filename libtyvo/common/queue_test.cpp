/*
 * Exercises the bounded queue from both ends: waiting and dropping sends on a full queue, the
 * receiver seeing Closed only after the last sender and the last value, a gone receiver or a stop
 * token releasing a waiting sender, and the three things that wake recv.
 */
#include "libtyvo/common/queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace tyvo::queue {
namespace {

using namespace std::chrono_literals;

TEST(Queue, FullQueueMakesSendWaitAndTrySendDrop) {
  auto [tx, rx] = channel<int>(2);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_FALSE(tx.try_send(3));                                 // full: dropped
  // With capacity 2 already holding 1 and 2, this send waits until the receive below frees a slot,
  // so 4 lands behind 2 and comes out last.
  std::thread sender([&tx = tx] { EXPECT_TRUE(tx.send(4)); });  // waits for room
  EXPECT_EQ(rx.recv_timeout(1s).value, 1);
  sender.join();
  EXPECT_EQ(rx.recv_timeout(1s).value, 2);
  EXPECT_EQ(rx.recv_timeout(1s).value, 4);
  // TimedOut rather than Closed, because tx is still alive.
  EXPECT_EQ(rx.recv_timeout(10ms).outcome, RecvOutcome::TimedOut);
}

TEST(Queue, ReceiverSeesCloseOnlyAfterTheLastSenderAndTheLastValue) {
  auto [tx, rx] = channel<int>(4);
  {
    // The copy raises the sender count to 2; leaving the scope brings it back to 1, so the queue
    // stays open.
    Sender<int> copy = tx;
    copy.send(7);
  }
  EXPECT_EQ(rx.try_recv().value, 7);
  EXPECT_EQ(rx.try_recv().outcome, RecvOutcome::TimedOut);  // one sender is left
  tx.send(8);
  { Sender<int> gone = std::move(tx); }
  EXPECT_EQ(rx.recv_timeout(1s).value, 8);
  EXPECT_EQ(rx.recv_timeout(1s).outcome, RecvOutcome::Closed);
}

TEST(Queue, GoneReceiverReleasesAWaitingSender) {
  auto [tx, rx] = channel<int>(1);
  tx.send(1);
  // Moved into a unique_ptr so the receiver can be destroyed while tx is still alive.
  auto receiver = std::make_unique<Receiver<int>>(std::move(rx));
  std::thread sender([&tx = tx] { EXPECT_FALSE(tx.send(2)); });
  // If the sender has not started waiting yet, its send still fails, since it checks
  // receiver_alive first.
  std::this_thread::sleep_for(20ms);
  receiver.reset();
  sender.join();
  EXPECT_FALSE(tx.try_send(3));
}

TEST(Queue, StopTokenReleasesASenderWaitingForRoom) {
  auto [tx, rx] = channel<int>(1);
  tx.send(1);
  std::stop_source stop;
  std::thread sender([&tx = tx, token = stop.get_token()] { EXPECT_FALSE(tx.send(2, token)); });
  // The stop may come before the thread waits; the wait then sees the stop with the queue still
  // full and returns false all the same.
  stop.request_stop();
  sender.join();
  EXPECT_EQ(rx.try_recv().value, 1);
  EXPECT_EQ(rx.try_recv().outcome, RecvOutcome::TimedOut);  // the stopped value was dropped
}

TEST(Queue, RecvWaitsForAValueTheCloseOrItsStopToken) {
  auto [tx, rx] = channel<int>(4);
  std::stop_source stop;
  std::thread sender([&tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.send(5);
  });
  EXPECT_EQ(rx.recv(stop.get_token()).value, 5);  // woken by the value, however late
  sender.join();

  std::thread stopper([&stop] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(rx.recv(stop.get_token()).outcome, RecvOutcome::TimedOut);
  stopper.join();
  tx.send(6);
  // Value 6 is queued, but a requested stop yields TimedOut before the value is taken.
  EXPECT_EQ(rx.recv(stop.get_token()).outcome, RecvOutcome::TimedOut);  // stopped: takes no more

  { Sender<int> gone = std::move(tx); }
  // An empty token can never be stopped, so only a value or the close can end this wait.
  EXPECT_EQ(rx.recv({}).value, 6);  // what was sent before the close still comes
  EXPECT_EQ(rx.recv({}).outcome, RecvOutcome::Closed);
}

}  // namespace
}  // namespace tyvo::queue
