/*
 * Drives the uploader end to end against a fake HTTP dispatcher and a LevelDB store in a temporary
 * folder, reading what it publishes from a subscribed message queue. The fixture builds component
 * services around the bus and the store. StartUploader points a dispatcher client at the fake and
 * starts an uploader with the given interval. WaitForEvents collects metrics and events until the
 * wanted counts arrive or ten seconds pass. The tests cover retry order, refusals, a bus that
 * holds publishes, and an empty queue.
 */
#include "agent/components/uploader/session_uploader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/config/config.h"
#include "agent/config/store.h"
#include "agent/pubsub/messages.h"
#include "agent/pubsub/metric_message.h"
#include "agent/pubsub/testing/held_bus.h"
#include "libs/clients/service/testing/fake_service.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::uploader {
namespace {

using namespace std::chrono_literals;

// The fake dispatcher answers with the statuses it is given in turn, then 200 for good.
class FakeDispatcher {
 public:
  // Statuses are used up one per request; once the deque is empty, every answer is 200.
  explicit FakeDispatcher(std::deque<int> statuses) : statuses_(std::move(statuses)) {}

  std::string url() const { return service_.url(); }
  std::vector<service::RecordedRequest> requests() const { return service_.requests(); }

 private:
  // The mutex guards the deque, which each request pops.
  void Answer(httplib::Response& res) {
    std::lock_guard lock(mu_);
    res.status = 200;
    if (!statuses_.empty()) {
      res.status = statuses_.front();
      statuses_.pop_front();
    }
    // Only a 200 gets a JSON body; the first test expects the body-less 201 to fail like the 500.
    if (res.status == 200) res.set_content(R"({"url":"https://store/p"})", "application/json");
  }

  std::mutex mu_;
  std::deque<int> statuses_;
  // The handler captures this, so service_ is declared after mu_ and statuses_ and is built once
  // they exist.
  service::FakeService service_{[this](const httplib::Request&, httplib::Response& res) { Answer(res); }};
};

// Metrics and node events as the uploader publishes them.
struct Published {
  // Each entry is a metric name, '=' and its value as text, for example "uploads=+1".
  std::vector<std::string> metrics;  // "what=value"
  std::vector<pubsub::NodeUploadedSamplesEventData> events;
};

class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store lives under a fresh temp folder, so each test starts with empty queues.
    store_ = *storage::NewLevelDbStorage(dir_ / "db");
    services_ = std::make_unique<application::testing::ComponentServices>(
        config::Config{std::make_shared<config::Store>(), "", config::UnmarshalDefault::kRegister}, bus_, store_);
    // Both topics feed one queue, so WaitForEvents sees metrics and events in the order they
    // arrive.
    bus_->Subscribe(pubsub::TopicMetrics, received_);
    bus_->Subscribe(pubsub::TopicNodeEvents, received_);
  }

  std::unique_ptr<Uploader> StartUploader(const FakeDispatcher& fake, Duration interval,
                                          std::shared_ptr<pubsub::Pubsub> bus = nullptr) {
    // A given bus replaces the services so the uploader publishes through it, while the fixture's
    // subscription stays on bus_.
    if (bus) {
      services_ = std::make_unique<application::testing::ComponentServices>(
          config::Config{std::make_shared<config::Store>(), "", config::UnmarshalDefault::kRegister}, bus, store_);
    }
    services_->dispatcher = std::make_shared<dispatcher::IotDispatcherClient>(fake.url(), "token", 10s);
    // The node view returns a fixed id and an interval of 3600, which the first test reads back
    // from a request header.
    auto uploader = std::make_unique<Uploader>(NodeView{[] { return "node-1"; }, [] { return std::uint16_t{3600}; }},
                                               UploaderOptions{interval});
    EXPECT_TRUE(uploader->Start(*services_).ok());
    return uploader;
  }

  void Enqueue(std::string_view queue, std::string_view package) {
    ASSERT_TRUE(store_->GetQueue(queue)->Enqueue(package).ok());
  }
  // Yields the head package, or nullopt for an empty queue.
  std::optional<std::string> Head(std::string_view queue) { return *store_->GetQueue(queue)->GetFirst(); }

  // Waits until `count` upload events (and `metrics` metrics) were published, and gives
  // everything published so far.
  Published WaitForEvents(std::size_t count, std::size_t metrics = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((published_.events.size() < count || published_.metrics.size() < metrics) &&
           std::chrono::steady_clock::now() < deadline) {
      // Polls in 100 ms steps so the deadline is checked even when nothing arrives.
      auto got = received_->ReceiveFor(100ms);
      if (!got) continue;
      if (auto* m = dynamic_cast<const pubsub::MetricMessage*>(got.value->get())) {
        published_.metrics.push_back(m->what + "=" + pubsub::MetricValueText(m->value));
      } else if (auto* e = dynamic_cast<const pubsub::NodeUploadedSamplesEventData*>(got.value->get())) {
        published_.events.push_back(*e);
      }
    }
    // Returns everything gathered so far, which may be more than the counts asked for.
    return published_;
  }

  tyvo::testing::TempFolder dir_;
  std::shared_ptr<storage::Storage> store_;
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  std::shared_ptr<pubsub::MessageQueue> received_ = std::make_shared<pubsub::MessageQueue>(1000);
  std::unique_ptr<application::testing::ComponentServices> services_;
  Published published_;
};

TEST_F(UploaderTest, OldestFirstRetriedUntilAcceptedThenRemoved) {
  Enqueue(kSessionQueue, "package-one");
  // The explicit length keeps the embedded NUL and the 0xff byte, so the test checks that raw
  // bytes reach the dispatcher unchanged.
  Enqueue(kSessionQueue, std::string("package-two\0\xff", 13));
  FakeDispatcher fake({500, 201});
  auto uploader = StartUploader(fake, 5ms);

  // Four attempts give four events and four attempt metrics, plus three metrics for each of the
  // two successes: 4 + 2 * 3 = 10.
  Published got = WaitForEvents(4, 4 + 2 * 3);
  // Closing before reading the requests keeps any further pass from adding to them.
  uploader->Close();
  std::vector<std::string> bodies;
  for (const auto& r : fake.requests()) bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"package-one", "package-one", "package-one",
                                              std::string("package-two\0\xff", 13)}));
  // The sampling interval of 3600 from the node view reaches the request as this header.
  EXPECT_EQ(fake.requests()[0].Header("X-Interval"), "3600");
  EXPECT_EQ(Head(kSessionQueue), std::nullopt);

  ASSERT_EQ(got.events.size(), 4u);
  // Each event leaves from a task of its own, so their order on the bus is not fixed.
  std::multiset<std::pair<bool, std::int64_t>> outcomes;
  for (const auto& e : got.events) {
    EXPECT_EQ(e.EventType, "nodeSamplesUploadEvent");
    outcomes.insert({e.Success, e.SizeBytes});
  }
  // "package-one" is 11 bytes and the second package 13: two failed tries and one success for the
  // first, then one success for the second.
  EXPECT_EQ(outcomes, (std::multiset<std::pair<bool, std::int64_t>>{{false, 11}, {false, 11}, {true, 11}, {true, 13}}));
  auto count = [&](std::string_view prefix) {
    return std::count_if(got.metrics.begin(), got.metrics.end(),
                         [&](const std::string& m) { return m.starts_with(prefix); });
  };
  EXPECT_EQ(count("upload_attempts=+1"), 4);
  EXPECT_EQ(count("uploads=+1"), 2);
  EXPECT_EQ(count("sent_bytes=+11"), 1);
  EXPECT_EQ(count("sent_bytes=+13"), 1);
  EXPECT_EQ(count("upload_time="), 2);
}

TEST_F(UploaderTest, RefusedPackageIsKeptAsideAndTheNextOneGoes) {
  Enqueue(kSessionQueue, "too-large");
  Enqueue(kSessionQueue, "fine");
  // Only the first request gets 413, so "fine" gets the default 200.
  FakeDispatcher fake({413});
  application::testing::LogCapture log;
  auto uploader = StartUploader(fake, 5ms);

  Published got = WaitForEvents(2);
  uploader->Close();
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[1].body, "fine");
  EXPECT_EQ(Head(kSessionQueue), std::nullopt);
  // The refused package waits in the rejected queue instead of being dropped.
  EXPECT_EQ(Head(kRejectedQueue), "too-large");
  ASSERT_EQ(got.events.size(), 2u);
  // Event order on the bus is not fixed, so only the differing Success values are checked.
  EXPECT_NE(got.events[0].Success, got.events[1].Success) << "one refused, one accepted";
  EXPECT_EQ(log.Matching("http status code 413").size(), 2u) << "the refusal line and the attempt's error";
}

TEST_F(UploaderTest, PublishThatHangsHoldsNeitherTheUploadsNorClose) {
  Enqueue(kSessionQueue, "package-one");
  Enqueue(kSessionQueue, "package-two");
  FakeDispatcher fake({});
  // HeldBus wraps bus_ and holds publishes on these two topics until Release.
  auto held = std::make_shared<pubsub::testing::HeldBus>(
      bus_, std::set<pubsub::Topic>{pubsub::TopicMetrics, pubsub::TopicNodeEvents});
  auto uploader = StartUploader(fake, 5ms, held);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The queue must empty while every publish is held, which shows that the loop never waits on the
  // bus.
  while (Head(kSessionQueue).has_value() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(Head(kSessionQueue), std::nullopt) << "the loop waited for its metrics";
  EXPECT_EQ(fake.requests().size(), 2u);
  // Per upload: the attempt metric, the three metrics of a success (one task) and the event.
  EXPECT_TRUE(held->WaitHolding(6));

  // After release, 8 metrics (2 uploads × (1 attempt + 3 success)) and 2 events reach bus_.
  held->Release();
  Published got = WaitForEvents(2, 8);
  EXPECT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.metrics.size(), 8u);
  const auto closing = std::chrono::steady_clock::now();
  uploader->Close();
  // Close joins the publishing tasks, which can finish now that the bus is released.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s);
}

TEST_F(UploaderTest, EmptyQueueSendsNothingAndCloseCutsTheWaitShort) {
  FakeDispatcher fake({});
  // With a one-hour interval, a second pass could only come after Close, so a fast Close shows the
  // wait was cut short.
  auto uploader = StartUploader(fake, 1h);
  std::this_thread::sleep_for(50ms);  // the first pass runs at once, on an empty queue
  const auto started = std::chrono::steady_clock::now();
  uploader->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(received_->TryReceive()) << "no metric, no event";
}

}  // namespace
}  // namespace tyvo::uploader
