// The publish queue against a broker that stops, hangs or restarts, and a client process that
// dies while a publish waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "libs/clients/mqtt/client.h"
#include "libs/clients/mqtt/testing/broker_fixture.h"

namespace tyvo::mqtt {
namespace {

using testing::MqttObserver;
using testing::WaitUntil;

// The full topic the observer sees for a publish with Topic "events/samples" under the Google
// options, which adds the base publish topic in front.
constexpr char kSamples[] = "/devices/node-1/events/samples";

// Keeps arrival order and duplicates, so tests can check both the order of delivery and repeated
// deliveries on one exact topic.
std::vector<std::string> PayloadsOn(const std::vector<MqttObserver::Message>& messages, const std::string& topic) {
  std::vector<std::string> payloads;
  for (const auto& m : messages) {
    if (m.topic == topic) payloads.push_back(m.payload);
  }
  return payloads;
}

using QueueTest = BrokerTest;

// The client's queue, counting the client's looks at its newest record.
class CountingQueue final : public storage::Queue {
 public:
  // Every method forwards to the shared queue, so the client reads and writes the same store as
  // the fixture's queue_ and Newest().
  explicit CountingQueue(std::shared_ptr<storage::Queue> queue) : queue_(std::move(queue)) {}
  Error Enqueue(std::string_view value) override { return queue_->Enqueue(value); }
  Result<std::optional<std::string>> GetFirst() override { return queue_->GetFirst(); }
  Result<std::optional<std::string>> GetLast() override { return queue_->GetLast(); }
  Result<std::optional<std::string>> Pop() override { return queue_->Pop(); }
  Error RemoveFirst() override { return queue_->RemoveFirst(); }
  Error RemoveLast() override { return queue_->RemoveLast(); }
  // The publishing tick calls PeekLastWithId once per tick, and only when the connection is open
  // and a queue exists, so peeks counts the ticks that actually reached the queue.
  Result<std::optional<storage::QueueRecord>> PeekLastWithId() override {
    ++peeks;
    return queue_->PeekLastWithId();
  }
  Error RemoveById(std::uint64_t id) override { return queue_->RemoveById(id); }
  Error SetSequence(std::string_view bucket, std::uint64_t sequence) override {
    return queue_->SetSequence(bucket, sequence);
  }
  // The watch is forwarded so that a listener the client registers still hears writes made through
  // other objects of the same store; the second half of the idle test relies on this.
  std::shared_ptr<void> WatchWrites(std::function<void()> listener) override {
    return queue_->WatchWrites(std::move(listener));
  }
  // Atomic because the client's publishing thread increments it while the test thread reads it.
  std::atomic<int> peeks{0};

 private:
  std::shared_ptr<storage::Queue> queue_;
};

// After a peek finds the queue empty, the tick marks the queue idle only if a write watch exists
// and no write was counted since it read queueWrites_; the test then checks that polling stops and
// that a write wakes it.
TEST_F(QueueTest, AnIdleClientLeavesItsEmptyQueueAloneUntilARecordIsWritten) {
  StartBroker();
  auto counting = std::make_shared<CountingQueue>(queue_);
  auto options = Google();
  options->QueueStorage = counting;
  auto client = NewClient(options);
  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected());
  // The idle window starts only after the client has looked at the empty queue at least once.
  ASSERT_TRUE(WaitUntil([&] { return counting->peeks > 0; }));
  // Ten publish intervals over the empty queue.
  std::this_thread::sleep_for(200ms);
  // Two looks leave room for the first empty look and one already under way; a tick that kept
  // polling would reach about ten.
  EXPECT_LE(counting->peeks, 2);
  // Written through the client, and through another object of the same store.
  ASSERT_TRUE(client->Publish({.Data = "own", .Topic = "events/samples", .Persist = true}).ok());
  EXPECT_TRUE(observer_->WaitFor([](const auto& messages) { return PayloadsOn(messages, kSamples).size() == 1; }));
  // The queue is drained before the second write, so the next delivery on kSamples can only come
  // from that write.
  EXPECT_TRUE(WaitUntil([&] { return !Newest().has_value(); }));
  // A separate queue object with the same name writes straight to the store; the entry carries
  // NewFlowTag, so publishToMqtt skips migration for it.
  ASSERT_TRUE(storage_->GetQueue("mqttPublishEventsQueue")
                  ->Enqueue(EncodeQueueEntry({.Data = "other", .Topic = "events/samples", .NewFlowTag = true}))
                  .ok());
  EXPECT_TRUE(observer_->WaitFor([](const auto& messages) { return PayloadsOn(messages, kSamples).size() == 2; }));
  EXPECT_EQ(PayloadsOn(observer_->Messages(), kSamples), (std::vector<std::string>{"own", "other"}));
}

TEST_F(QueueTest, AHungBrokerKeepsTheRecordUntilItsAcknowledgement) {
  StartBroker();
  auto timings = Fast();
  timings.publish_wait = 300ms;
  auto client = NewClient(Google(), timings);
  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected());

  // Pausing stops the broker from answering, so the publish token never completes and
  // publishToMqtt returns the timeout error; the record is not removed.
  broker_->Pause();
  ASSERT_TRUE(client->Publish({.Data = "held", .Topic = "events/samples", .Persist = true}).ok());
  // Two such lines show that the record survived the first timeout and was tried again by a later
  // tick.
  ASSERT_TRUE(WaitLog("failed publishing message with error no acknowledgement within 300ms", 2));
  EXPECT_EQ(Newest(), "held");

  broker_->Resume();
  EXPECT_TRUE(observer_->WaitFor([](const auto& messages) { return !PayloadsOn(messages, kSamples).empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return !Newest().has_value(); }));
  // Sends that timed out may still reach the observer once the broker resumes, so the test checks
  // only that every copy is "held" and does not count them.
  for (const auto& payload : PayloadsOn(observer_->Messages(), kSamples)) EXPECT_EQ(payload, "held");  // copies allowed
}

TEST_F(QueueTest, EveryPersistentMessageArrivesThroughABrokerRestart) {
  StartBroker();
  auto timings = Fast();
  // The observer comes back within a second; the client later, so nothing goes unseen.
  timings.reconnect_min = 2500ms;
  auto client = NewClient(Google(), timings);
  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected());
  std::set<std::string> sent;
  // ASSERT_TRUE inside this void lambda only returns from the lambda; the recorded payloads in
  // sent are what the later set check compares against.
  const auto publish = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      sent.insert(std::to_string(i));
      ASSERT_TRUE(client->Publish({.Data = std::to_string(i), .Topic = "events/samples", .Persist = true}).ok());
    }
  };
  publish(0, 10);
  // Some records go out before the stop, and the rest of the first ten wait in the queue along
  // with the ten added next.
  ASSERT_TRUE(observer_->WaitFor([](const auto& messages) { return messages.size() >= 3; }));
  broker_->Stop();
  // With Persist set, Publish only enqueues, so these calls succeed while the broker is down.
  publish(10, 20);
  ASSERT_TRUE(WaitLog("disconnected from mqtt with error"));
  broker_->Start();
  ASSERT_TRUE(observer_->WaitSubscribed(2));
  // Comparing sets ignores both order and duplicates, which matches at-least-once, newest-first
  // delivery; the long deadline covers the 2.5 s reconnect delay plus one record per tick.
  EXPECT_TRUE(observer_->WaitFor(
      [&](const auto& messages) {
        const auto payloads = PayloadsOn(messages, kSamples);
        return std::set<std::string>(payloads.begin(), payloads.end()) == sent;
      },
      30s));
  EXPECT_TRUE(WaitUntil([&] { return !Newest().has_value(); }));
}

TEST_F(QueueTest, ABrokerDownForAWhileIsReconnectedWithinTheBackoffOfItsReturnAndLosesNothingQueued) {
  StartBroker();
  auto timings = Fast();
  timings.reconnect_min = 100ms;
  timings.reconnect_max = 400ms;
  auto options = Google();
  std::atomic<int> confirmed{0};
  // The callback is posted once after each acknowledged publish, so confirmed counts
  // acknowledgements rather than calls to Publish.
  options->OnPublishSuccessCB = [&](const std::string&) { ++confirmed; };
  auto client = NewClient(options, timings);
  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected());
  std::atomic<int> sent{0};
  const auto publish = [&](int count) {
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(client->Publish({.Data = std::to_string(sent++), .Topic = "events/samples", .Persist = true}).ok());
    }
  };
  publish(5);
  // Records queued while the broker is away.
  std::jthread during([&] {
    // The ten extra records are written only once the client sees the connection closed, so they
    // are queued while the broker is away.
    if (WaitUntil([&] { return !client->IsConnectionOpen(); })) publish(10);
  });
  // Down for over a second: several reconnection attempts meet the closed port.
  broker_->Restart(1200ms);
  // The moment Restart returns is taken as the broker's return, the reference point for the
  // back-off bound below.
  const auto returned = std::chrono::steady_clock::now();
  // Joining the thread first makes sent final before it is compared with 15.
  during.join();
  ASSERT_EQ(sent, 15);
  ASSERT_TRUE(WaitUntil([&] { return client->IsConnectionOpen(); }, 10s));
  // With reconnect_max at 400 ms, the reconnection must land within 1.4 s of the broker's return.
  EXPECT_LT(std::chrono::steady_clock::now() - returned, timings.reconnect_max + 1s);
  // Every record was acknowledged by the broker once and left the queue.
  EXPECT_TRUE(WaitUntil([&] { return confirmed == sent && !Newest().has_value(); })) << confirmed << " of " << sent;
  EXPECT_EQ(client->State(), kConnected);
}

TEST_F(QueueTest, LegacyEntriesMigrateOrAreDroppedWithoutHoldingBackOlderOnes) {
  StartBroker();
  // Four entries are enqueued oldest first: a legacy entry without newFlowTag, a legacy entry
  // whose topic cannot be migrated, an entry that is not JSON, and a current entry that is newest.
  for (const char* entry : {R"({"data":"bGVnYWN5","topic":"/devices/node-0/events/samples","Persist":true})",
                            R"({"data":"","topic":"events/junk","Persist":true})", "not json",
                            R"({"data":"Y3VycmVudA==","topic":"events/samples","newFlowTag":true,"Persist":true})"}) {
    ASSERT_TRUE(queue_->Enqueue(entry).ok());
  }
  auto client = NewClient(Google());
  RunningClient running(client);
  // Newest first, the current entry is published without migration; the non-JSON entry is removed
  // after a decode warning; the unmigratable entry fails with kUnpublishableKind and is removed;
  // the first legacy entry is migrated onto kSamples.
  EXPECT_TRUE(observer_->WaitFor([](const auto& messages) { return PayloadsOn(messages, kSamples).size() >= 2; }));
  EXPECT_EQ(PayloadsOn(observer_->Messages(), kSamples), (std::vector<std::string>{"current", "legacy"}));
  EXPECT_TRUE(WaitUntil([&] { return !Newest().has_value(); }));
  // A record that cannot be read is dropped with a warning, not an error.
  std::vector<std::string> unreadable;
  for (const auto& line : Log()) {
    if (line.find("Failed unmarshal data from queue with [error=mqtt message: invalid JSON]") != std::string::npos)
      unreadable.push_back(line);
  }
  ASSERT_EQ(unreadable.size(), 1u);
  // rfind with position 0 checks that the line starts with "[WARNING]", which means it came from
  // Log_.Warning rather than Log_.Error.
  EXPECT_EQ(unreadable[0].rfind("[WARNING]", 0), 0u) << unreadable[0];
  EXPECT_EQ(LogCount("failed publishing message with error unable to migrate legacy mqtt message: [events/junk]"), 1);
}

TEST_F(QueueTest, CloseDuringAPublishWaitReturnsAtOnceAndKeepsTheRecord) {
  StartBroker();
  auto timings = Fast();
  // A 30 s wait for the acknowledgement means only closing the client can end the publish early
  // within the 2 s limit below.
  timings.publish_wait = 30s;
  auto client = NewClient(Google(), timings);
  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected());
  broker_->Pause();
  ASSERT_TRUE(client->Publish({.Data = "waiting", .Topic = "events/samples", .Persist = true}).ok());
  ASSERT_TRUE(WaitLog("publishing to mqtt..."));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(running.Stop().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The interrupted publish is reported as an error that is not kUnpublishableKind, so the tick
  // leaves the record in the queue.
  EXPECT_EQ(Newest(), "waiting");
  broker_->Resume();
}

TEST_F(QueueTest, AnUnusableBrokerAddressIsRetriedOnTheBackoff) {
  StartBroker();
  auto options = Google();
  options->BrokerURL = Format("tcp://127.0.0.1:%d", broker_->plain_port());
  auto client = NewClient(options);  // not a failed start
  RunningClient running(client);
  // Six failures give six attempt times, and so the five gaps checked below.
  ASSERT_TRUE(WaitLog("Failed connecting to mqtt broker with error broker address", 6));
  const auto attempts = LogTimes("Trying to connect to mqtt broker");
  // Waits of 50, 100, 200, 400 and 400 ms (the bounds of the test's back-off).
  const std::vector<Duration> least{50ms, 100ms, 200ms, 400ms, 400ms};
  for (std::size_t i = 0; i < least.size(); ++i) EXPECT_GE(attempts[i + 1] - attempts[i], least[i]) << i;
  // The sixth gap stays under 700 ms (the 400 ms cap plus slack), which shows the back-off stops
  // doubling at its maximum.
  EXPECT_LT(attempts[5] - attempts[4], 400ms + 300ms);
  EXPECT_EQ(running.Stop().message(), "mqtt client is not connected");
}

// The helper program runs a client over its own queue folder and publishes one persistent
// message once the "go" file exists.
TEST_F(QueueTest, AClientKilledWhileAPublishWaitsKeepsTheRecordAndDeliversItAfterRestart) {
  StartBroker();
  const std::string db = folder_ + "/helper_db", go = folder_ + "/go", log = folder_ + "/helper.log";
  const std::string url = Format("ssl://127.0.0.1:%d", broker_->jwt_port());
  const std::string keys = folder_ + "/keys";
  // The child sends stderr to the log file and execs the helper with the broker URL, keys folder,
  // database path and go-file path; _exit(127) runs only if execl fails, so the child never
  // returns into the test framework.
  const pid_t helper = fork();
  if (helper == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    execl(TYVO_MQTT_PUBLISH_HELPER, TYVO_MQTT_PUBLISH_HELPER, url.c_str(), keys.c_str(), db.c_str(), go.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(helper, 0);
  const auto helper_log = [&] { return testing::ReadFileText(log); };
  ASSERT_TRUE(WaitUntil([&] { return helper_log().find("mqtt connected") != std::string::npos; })) << helper_log();
  // Pausing before creating the go file makes the helper's single publish wait for an
  // acknowledgement that does not come.
  broker_->Pause();
  testing::WriteFileText(go, "");
  // Seeing "publishing to mqtt..." means the helper is inside publishToMqtt with its record still
  // in the queue when it is killed.
  ASSERT_TRUE(WaitUntil([&] { return helper_log().find("publishing to mqtt...") != std::string::npos; }))
      << helper_log();
  kill(helper, SIGKILL);
  // Reaping the killed helper before opening its database ensures the process holding the LevelDB
  // store is gone.
  waitpid(helper, nullptr, 0);
  broker_->Resume();

  auto storage = storage::NewLevelDbStorage(db);
  ASSERT_TRUE(storage.ok()) << storage.error().message();
  auto queue = (*storage)->GetQueue("mqttPublishEventsQueue");
  auto kept = queue->PeekLastWithId();
  ASSERT_TRUE(kept.ok() && kept->has_value());
  // The helper's message must be the newest record, untouched by the interrupted publish.
  EXPECT_EQ(DecodeQueueEntry((*kept)->value)->Data, "kept");

  auto options = Google();
  // The new client works on the helper's own queue, so the delivery and the emptied queue below
  // come from that kept record.
  options->QueueStorage = queue;
  auto client = NewClient(options);
  RunningClient running(client);
  EXPECT_TRUE(observer_->WaitFor([](const auto& messages) { return !PayloadsOn(messages, kSamples).empty(); }));
  EXPECT_TRUE(WaitUntil([&] {
    auto newest = queue->PeekLastWithId();
    return newest.ok() && !newest->has_value();
  }));
  EXPECT_GE(LogCount("done publishing command"), 1);
}

}  // namespace
}  // namespace tyvo::mqtt
