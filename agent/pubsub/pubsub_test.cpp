/*
 * Tests the bus through its public interface with a 100 ms delivery time-out and a log core that
 * keeps every line. Tests can then count the bus's debug and warning lines by substring. The cases
 * cover fan-out of one message object, drops from an unread queue, duplicate subscriptions, Close,
 * and concurrent use. Some tests replace bus_ with a longer time-out, and the destructor closes
 * whichever bus is current.
 */
#include "agent/pubsub/pubsub.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/pubsub/messages.h"

namespace tyvo::pubsub {
namespace {

using namespace std::chrono_literals;

class PubsubTest : public ::testing::Test {
 protected:
  PubsubTest() {
    // Debug level keeps the "message consumed by subscriber" lines that several tests count.
    core_.SetLevel(logging::Level::kDebug);
    core_.SetOutput([this](std::string_view line) {
      // The output is called from the bus's worker threads, so lines_ is guarded by the mutex.
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
    bus_ = New(PubsubOptions{100ms, logging::Logger(&core_)});
  }
  ~PubsubTest() override { bus_->Close(); }

  int Count(std::string_view text) {
    std::lock_guard lock(mu_);
    int n = 0;
    // Counts lines that contain the text, not the number of times it occurs.
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

  // Any record would do; this one carries an id that makes messages easy to tell apart.
  static MessagePtr Text(std::string id) { return std::make_shared<const EpConnectedMessage>(std::move(id)); }

  logging::LogCore core_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::shared_ptr<Pubsub> bus_;
};

TEST_F(PubsubTest, EverySubscriberGetsTheSameMessageObject) {
  auto a = std::make_shared<MessageQueue>(1), b = std::make_shared<MessageQueue>(1);
  auto other_topic = std::make_shared<MessageQueue>(1);
  ASSERT_TRUE(bus_->Subscribe(TopicNodeEvents, a).ok());
  ASSERT_TRUE(bus_->Subscribe(TopicNodeEvents, b).ok());
  ASSERT_TRUE(bus_->Subscribe(TopicMetrics, other_topic).ok());
  const MessagePtr message = Text("AA");
  ASSERT_TRUE(bus_->Publish(TopicNodeEvents, message).ok());
  // Compares shared pointers, so both queues must receive the very object that was published.
  EXPECT_EQ(a->ReceiveFor(1s).value, message);
  EXPECT_EQ(b->ReceiveFor(1s).value, message);
  // 150 ms is longer than the 100 ms time-out, so a stray delivery would have arrived by then.
  EXPECT_FALSE(other_topic->ReceiveFor(150ms));
  EXPECT_TRUE(bus_->Publish(TopicSamples, message).ok()) << "a topic without subscribers drops silently";
  // One debug line for each of the two deliveries; the publish to a topic without subscribers adds
  // none.
  EXPECT_EQ(Count("message consumed by subscriber"), 2);
}

TEST_F(PubsubTest, UnreadQueueLosesEachMessageAfterTheTimeoutWithOneWarningEach) {
  // Capacity 0 with no reader: every hand-over to this queue waits out the time-out.
  auto unread = std::make_shared<MessageQueue>(0);
  auto prompt = std::make_shared<MessageQueue>(16);
  bus_->Subscribe(TopicMetrics, unread);
  bus_->Subscribe(TopicMetrics, prompt);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) bus_->Publish(TopicMetrics, Text(std::to_string(i)));
  // Three publishes must return well within one time-out, even though one subscriber never reads.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms) << "publishing waits for nobody";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(prompt->ReceiveFor(50ms)) << "the slow queue delays nobody else";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls for up to 10 s until there is one warning per message, three in all.
  while (Count("message dispatch timed out") < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(Count("message dispatch timed out"), 3);
  EXPECT_FALSE(unread->TryReceive()) << "a dropped message never arrives later";
}

TEST_F(PubsubTest, QueueSubscribedTwiceGetsEachMessageTwiceAndIsClosedOnce) {
  auto queue = std::make_shared<MessageQueue>(8);
  // The queue is subscribed twice to one topic and once to another, so only the first two
  // subscriptions match the publish below.
  bus_->Subscribe(TopicNodeEvents, queue);
  bus_->Subscribe(TopicNodeEvents, queue);
  bus_->Subscribe(TopicMqttPublish, queue);
  bus_->Publish(TopicNodeEvents, Text("x"));
  EXPECT_TRUE(queue->ReceiveFor(1s));
  EXPECT_TRUE(queue->ReceiveFor(1s));
  // The TopicMqttPublish subscription gets nothing from a TopicNodeEvents publish, so there is no
  // third message.
  EXPECT_FALSE(queue->ReceiveFor(150ms));
  ASSERT_TRUE(bus_->Close().ok());
  EXPECT_TRUE(queue->closed());
  // A second Close is a no-op that still succeeds.
  EXPECT_TRUE(bus_->Close().ok());
}

TEST_F(PubsubTest, CloseDropsWaitingDeliveriesAndLaterPublishesOnlyWarn) {
  // A 5 s time-out keeps the delivery still waiting when Close runs.
  bus_ = New(PubsubOptions{5s, logging::Logger(&core_)});
  auto unread = std::make_shared<MessageQueue>(0);
  bus_->Subscribe(TopicSamples, unread);
  bus_->Publish(TopicSamples, Text("waiting"));
  // Gives the worker time to begin waiting on the unread queue.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(bus_->Close().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "close does not sit out the delivery time-out";
  auto received = unread->TryReceive();
  EXPECT_FALSE(received);
  // The queue is empty and already closed by the bus.
  EXPECT_TRUE(received.closed);

  EXPECT_TRUE(bus_->Publish(TopicSamples, Text("late")).ok());
  EXPECT_EQ(Count("channels are closed, publish message is ommited"), 1);
  auto late = std::make_shared<MessageQueue>(1);
  EXPECT_TRUE(bus_->Subscribe(TopicSamples, late).ok());
  EXPECT_FALSE(late->closed()) << "a queue subscribed after Close is never closed by the bus";
  // A delivery dropped by Close logs no time-out warning.
  EXPECT_EQ(Count("message dispatch timed out"), 0);
}

TEST_F(PubsubTest, ManyPublishersAndSubscribersAtOnce) {
  constexpr int kPublishers = 4, kEach = 500, kSubscribers = 3;
  // A 10 s time-out makes any drop in this test unexpected.
  bus_ = New(PubsubOptions{10s, logging::Logger(&core_)});
  std::vector<std::shared_ptr<MessageQueue>> queues;
  std::vector<std::thread> readers;
  std::vector<int> counts(kSubscribers);
  for (int s = 0; s < kSubscribers; ++s) {
    // The differing capacities mix hand-overs that wait for the reader with ones that can be
    // buffered.
    queues.push_back(std::make_shared<MessageQueue>(s));  // capacities 0, 1, 2
    bus_->Subscribe(TopicMetrics, queues.back());
    readers.emplace_back([&counts, s, queue = queues.back()] {
      while (queue->Receive()) ++counts[s];
    });
  }
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&] {
      // 4 publishers × 500 messages give 2,000 messages for each subscriber.
      for (int i = 0; i < kEach; ++i) bus_->Publish(TopicMetrics, Text("m"));
    });
  }
  for (auto& t : publishers) t.join();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // 2,000 × 3 subscribers = 6,000 consumed lines once every delivery is done.
  while (Count("message consumed by subscriber") < kPublishers * kEach * kSubscribers &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  bus_->Close();
  for (auto& t : readers) t.join();
  // Each count is written only by its own reader thread and is read here after the join.
  for (int s = 0; s < kSubscribers; ++s) EXPECT_EQ(counts[s], kPublishers * kEach) << "subscriber " << s;
}

}  // namespace
}  // namespace tyvo::pubsub
