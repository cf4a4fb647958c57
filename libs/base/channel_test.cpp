/*
 * Exercises rendezvous and buffered channels from one or several threads: blocking until a
 * receiver comes, time-outs, order, draining after Close and delivery of every value under
 * contention.
 */
#include "libs/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tyvo {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, RendezvousSendWaitsForTheReceiver) {
  Channel<int> ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  // The sleep gives the sender time to run. On a rendezvous channel it must still be blocked,
  // because nothing has been received yet.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(ChannelTest, RendezvousSendForTimesOutWithoutReceiver) {
  Channel<int> ch;
  EXPECT_FALSE(ch.SendFor(1, 10ms));
  // The withdrawn value is not delivered later.
  EXPECT_FALSE(ch.TryReceive());
}

TEST(ChannelTest, BufferedKeepsOrderAndBlocksWhenFull) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Send(2));
  // Capacity 2 is full after two sends, so the third send waits and gives up after 10 ms.
  EXPECT_FALSE(ch.SendFor(3, 10ms));
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.TryReceive().value, 2);
  EXPECT_FALSE(ch.TryReceive());
  EXPECT_FALSE(ch.TryReceive().closed);
}

TEST(ChannelTest, CloseDrainsBufferThenReportsClosed) {
  Channel<int> ch(4);
  ch.Send(1);
  ch.Close();
  ch.Close();  // idempotent
  EXPECT_FALSE(ch.Send(2));
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_TRUE(ch.ReceiveFor(1s).closed);
}

TEST(ChannelTest, CloseWakesWaitingReceiverAndSender) {
  Channel<int> receive_side;
  Channel<int> send_side;
  // Both start at values that the calls woken by Close must overwrite, so the checks show that the
  // threads really returned empty-handed.
  std::optional<int> received = 1;
  bool send_result = true;
  std::thread receiver([&] { received = receive_side.Receive(); });
  std::thread sender([&] { send_result = send_side.Send(5); });
  std::this_thread::sleep_for(20ms);
  receive_side.Close();
  send_side.Close();
  receiver.join();
  sender.join();
  EXPECT_EQ(received, std::nullopt);
  EXPECT_FALSE(send_result);
}

TEST(ChannelTest, ReceiveForTimesOutOpen) {
  Channel<int> ch;
  auto r = ch.ReceiveFor(5ms);
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.closed);
}

TEST(ChannelTest, ManySendersOneReceiverGetEveryValue) {
  Channel<int> ch;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&ch, t] {
      for (int n = 0; n < 100; ++n) ch.Send(t * 1000 + n);
    });
  }
  long sum = 0;
  for (int n = 0; n < 400; ++n) sum += *ch.Receive();
  for (auto& s : senders) s.join();
  // Each sender sends 0 through 99, which sum to 4950, plus 100 times its base of t*1000. Any lost
  // or repeated value changes the total.
  EXPECT_EQ(sum, 4 * 4950 + 100 * (0 + 1000 + 2000 + 3000));
}

}  // namespace
}  // namespace tyvo
