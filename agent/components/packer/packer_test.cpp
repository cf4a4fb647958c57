/*
 * Drives a Packer end to end over a LevelDB store wrapped in a hookable storage, a pubsub bus and
 * a test clock. Samples are published on the samples topic and ticks are run by hand. Results are
 * read back as queued upload packages, stored keys and metric messages. Store hooks fail chosen
 * puts or stall an upload enqueue, so the tests can check what is still accepted, kept or sent
 * again. Reopening the store lets a second packer, or a packer after a killed child process,
 * restart over the same data.
 */
#include "agent/components/packer/packer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/packer/buffers/compression.h"
#include "agent/components/packer/buffers/testing/flatc_decode.h"
#include "agent/components/packer/buffers/testing/gunzip.h"
#include "agent/components/packer/testing/packer_harness.h"
#include "agent/config/store.h"
#include "agent/pubsub/testing/held_bus.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::packer {
namespace {

using namespace std::chrono_literals;
using testing::HookedStorage;
using testing::TestClock;
using testing::TestNode;

using testing::kT0;

// Each test gets a fresh temporary folder, bus and two-endpoint node. The metrics queue subscribes
// in a member initializer, before SetUp starts any packer, so no packer metric can be published
// before the test listens.
class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  // Can be called again after store_ is reset, so a later packer reads what an earlier one, or a
  // killed child, left in the same database folder.
  void Open() {
    auto opened = storage::NewLevelDbStorage(dir_ / "db");
    // An assertion in a void helper only leaves Open; store_ then keeps its old value and the test
    // goes on failed.
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    store_ = std::make_shared<HookedStorage>(*opened);
  }

  // The packer gets `bus`, or the fixture's bus.
  std::unique_ptr<Packer> StartPacker(bool toggle = true, std::shared_ptr<pubsub::Pubsub> bus = nullptr) {
    // Each call builds a new config and a new services object over the same store_, so a restarted
    // packer starts from nothing but the stored data.
    auto config = std::make_shared<config::Store>();
    config->SetOverride("packer.toggle", toggle);
    services_ = std::make_unique<application::testing::ComponentServices>(
        config::Config{config, "", config::UnmarshalDefault::kRegister}, bus ? bus : bus_, store_);
    auto packer = std::make_unique<Packer>(node_.View(), PackerOptions{clock_.Fn(), 1h, 1024});
    packer->InitConfiguration(services_->ConfigRoot());
    EXPECT_TRUE(packer->Start(*services_).ok());
    return packer;
  }

  // Publishes the sample and waits until the packer accepted it.
  void Feed(const std::shared_ptr<acquisition::SampleWrapper>& wrapper) {
    bus_->Publish(pubsub::TopicSamples, wrapper);
    // The five-second limit turns a sample the packer never accepts into a test failure instead of
    // a hang.
    ASSERT_TRUE(wrapper->Receipt()->WaitAccepted(5s)) << wrapper->String();
  }
  // Both sensors of the endpoint, 20 s apart.
  void FeedComplete(int endpoint, std::int64_t unix_seconds) {
    Feed(node_.Wrapper(endpoint, 0, unix_seconds));
    Feed(node_.Wrapper(endpoint, 1, unix_seconds + 20));
  }

  std::vector<std::string> TakePackages() {
    std::vector<std::string> packages;
    auto queue = store_->GetQueue(kUploadQueue);
    // Drains the upload queue in order, removing each head after copying it, until GetFirst yields
    // nothing.
    while (auto head = *queue->GetFirst()) {
      packages.push_back(*head);
      EXPECT_TRUE(queue->RemoveFirst().ok());
    }
    return packages;
  }
  std::vector<std::string> StoredKeys() { return *store_->Keys(kBucket); }

  // The "what" of every packer metric published so far, once at least `count` arrived (they
  // leave from tasks of their own).
  std::vector<std::string> Metrics(std::size_t count) {
    std::vector<std::string> whats;
    auto take = [&](Duration wait) {
      auto got = metrics_->ReceiveFor(wait);
      if (!got) return false;
      // Messages that are not metric messages are taken off the queue but not recorded.
      if (auto* m = dynamic_cast<const pubsub::MetricMessage*>(got.value->get())) whats.push_back(m->what);
      return true;
    };
    // Waits in 100 ms slices until `count` metrics arrived or ten seconds passed, then keeps
    // draining while more arrive within 50 ms, so surplus metrics are counted too. With `count` 0
    // only the draining runs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (whats.size() < count && std::chrono::steady_clock::now() < deadline) take(100ms);
    while (take(50ms)) {
    }
    return whats;
  }

  tyvo::testing::TempFolder dir_;
  std::shared_ptr<HookedStorage> store_;
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  std::shared_ptr<pubsub::MessageQueue> metrics_ = [this] {
    auto queue = std::make_shared<pubsub::MessageQueue>(1000);
    bus_->Subscribe(pubsub::TopicMetrics, queue);
    return queue;
  }();
  std::unique_ptr<application::testing::ComponentServices> services_;
  // Two endpoints, so one complete bucket from each fills a group.
  TestNode node_{2};
  TestClock clock_{kT0};
};

TEST_F(PackerTest, FullGroupGoesAtTheNextTickAsOnePackageThatFlatcReads) {
  // One complete bucket per endpoint fills the group, so a single tick packs it and deletes both
  // buckets' samples.
  auto packer = StartPacker();
  FeedComplete(0, kT0);
  FeedComplete(1, kT0 + 100);
  packer->TickNow();

  const std::vector<std::string> packages = TakePackages();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packer->Held(), (Packer::HeldCounts{0, 0}));
  EXPECT_EQ(StoredKeys(), std::vector<std::string>{"state"}) << "the samples are deleted once packed";
  const std::vector<std::string> metrics = Metrics(2);
  EXPECT_NE(std::find(metrics.begin(), metrics.end(), "full_containers"), metrics.end());
  EXPECT_NE(std::find(metrics.begin(), metrics.end(), "bucket_groups"), metrics.end());

  nlohmann::json json = session_package::testing::DecodeWithFlatc(packages[0]);
  ASSERT_FALSE(json.is_null());
  // Sample times kT0, +20, +100, +120: the later middle one.
  EXPECT_EQ(json["timestamp"], kT0 + 100);
  EXPECT_EQ(
      json["node_data"],
      (nlohmann::json{
          {"node_id", "node-7"}, {"hw_version", "odroidc2"}, {"sw_version", "2.4.1"}, {"os_version", "Linux 5.15"}}));
  ASSERT_EQ(json["samples"].size(), 4u);
  // Packed by endpoint and sensor; the vector lists them last packed first.
  const std::vector<std::pair<int, std::int64_t>> want = {{2, kT0 + 120}, {1, kT0 + 100}, {2, kT0 + 20}, {1, kT0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const nlohmann::json& s = json["samples"][i];
    // Package sensor numbers 1 and 2 are the node's sensor indices 0 and 1.
    const int sensor = want[i].first - 1;
    const std::int64_t time = want[i].second;
    EXPECT_EQ(s["timestamp"], time) << i;
    EXPECT_EQ(s["sensor"]["number"], want[i].first) << i;
    EXPECT_EQ(s["sensor"]["version"], sensor == 0 ? "ANALOGDEVICES_ADXL1002-50_1" : "NCP15WB473F03RC") << i;
    EXPECT_EQ(s["endpoint_data"], (nlohmann::json{{"hw_version", "tyvo_ep2"}, {"sw_version", "1.2.3"}})) << i;
    const std::string gz = session_package::testing::AsText(s["data"]);
    const auto wrapper = node_.Wrapper(0, sensor, time);
    const auto& original = wrapper->Sample->Data;
    EXPECT_EQ(session_package::testing::Gunzip(gz), std::string(original.begin(), original.end())) << i;
    // The checksum is taken over the gzip bytes exactly as they sit in the package.
    EXPECT_EQ(s["checksum"], session_package::Checksum(gz)) << i;
  }
}

TEST_F(PackerTest, IncompleteGroupWaitsForTheGraceThenGoesPartial) {
  auto packer = StartPacker();
  // Ticks at the start and one Duration unit short of two hours send nothing. One more unit sends
  // the partial group, so the two-hour session_grace default must be exceeded, not merely reached.
  FeedComplete(0, kT0);  // the second endpoint sends nothing
  struct Step {
    Duration advance;
    std::size_t packages;
  };
  for (const Step& step : {Step{0s, 0}, Step{2h - Duration(1), 0}, Step{Duration(1), 1}}) {
    clock_.Advance(step.advance);
    packer->TickNow();
    EXPECT_EQ(TakePackages().size(), step.packages) << FormatDuration(step.advance);
  }
  const std::vector<std::string> metrics = Metrics(4);  // three "bucket_groups", one container
  EXPECT_EQ(std::count(metrics.begin(), metrics.end(), "partial_containers"), 1);
  EXPECT_EQ(std::count(metrics.begin(), metrics.end(), "full_containers"), 0);
  EXPECT_EQ(packer->Held().groups, 0u);
}

TEST_F(PackerTest, GroupSentAgainAfterALostSaveGivesTheSameBytes) {
  {
    auto packer = StartPacker();
    FeedComplete(0, kT0);
    // This first tick saves an index whose group holds only endpoint 0's bucket.
    packer->TickNow();  // saved: the group with one endpoint
    FeedComplete(1, kT0 + 30);
    // The package is queued, then the process dies before the index is saved.
    store_->SetBeforePut(
        [](std::string_view, std::string_view key) { return key == kStateKey ? Error("disk gone") : Error(); });
    packer->TickNow();
    // Close reports the failed state save.
    EXPECT_FALSE(packer->Close().ok());
    store_->SetBeforePut(nullptr);
  }
  auto packer = StartPacker();
  // The restarted packer restores the pre-failure index, so the group and its samples are still
  // held and go out again. The fixed package order makes the second package byte for byte the
  // first.
  packer->TickNow();
  const std::vector<std::string> packages = TakePackages();
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0], packages[1]) << "the dispatcher drops the second by its checksum";
  EXPECT_EQ(StoredKeys(), std::vector<std::string>{"state"});
}

TEST_F(PackerTest, SamplesArrivingDuringASlowTickAreStoredAndAcceptedAtOnce) {
  auto packer = StartPacker();
  FeedComplete(0, kT0);
  FeedComplete(1, kT0);
  std::promise<void> enqueuing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The hook parks the tick inside its upload enqueue until `release` is set. `enqueuing` tells
  // the test the tick has reached that point.
  store_->SetBeforeUploadEnqueue([&] {
    enqueuing.set_value();
    released.wait();
  });
  auto tick = std::async(std::launch::async, [&] { packer->TickNow(); });
  enqueuing.get_future().wait();

  std::vector<std::shared_ptr<acquisition::SampleWrapper>> arrivals;
  for (int i = 0; i < 100; ++i) {
    // Arrivals are 100 s apart, more than the 60 s max_endpoint_distance default, so each one
    // opens a bucket of its own. That gives the 100 buckets held at the end.
    arrivals.push_back(node_.Wrapper(i % 2, 0, kT0 + 1000 + 100 * i));
    bus_->Publish(pubsub::TopicSamples, arrivals.back());
  }
  for (const auto& w : arrivals) EXPECT_TRUE(w->Receipt()->WaitAccepted(5s)) << w->Sample->Time.String();
  // A zero wait that times out proves the tick is still blocked, so every arrival was accepted
  // during it.
  EXPECT_EQ(tick.wait_for(0s), std::future_status::timeout) << "accepted while the tick was still under way";
  // The four packed samples are still stored because the tick has not yet saved the index nor
  // deleted them.
  EXPECT_EQ(StoredKeys().size(), 4u + 100u) << "every arrival stored (the state is not saved yet)";

  release.set_value();
  tick.wait();
  packer->TickNow();
  // The blocked tick finishes and enqueues the first group's package; the second tick adds none.
  EXPECT_EQ(TakePackages().size(), 1u);
  EXPECT_EQ(packer->Held().buckets, 100u);
}

TEST_F(PackerTest, PublishThatHangsHoldsNeitherTheTickNorClose) {
  // Publishes on the metrics topic are held until Release, while other topics pass through to the
  // fixture's bus.
  auto held = std::make_shared<pubsub::testing::HeldBus>(bus_, std::set<pubsub::Topic>{pubsub::TopicMetrics});
  auto packer = StartPacker(true, held);
  FeedComplete(0, kT0);
  FeedComplete(1, kT0);

  auto tick = std::async(std::launch::async, [&] { packer->TickNow(); });
  // The tick must return within five seconds even though its two metric publishes are still held.
  const bool ticked = tick.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(ticked) << "the tick waited for its metrics";
  EXPECT_TRUE(held->WaitHolding(2)) << "the container and group metrics are under way";
  EXPECT_EQ(TakePackages().size(), 1u);
  // Nothing reached the metrics queue while the bus held the publishes.
  EXPECT_TRUE(Metrics(0).empty());

  held->Release();
  tick.wait();
  const std::vector<std::string> metrics = Metrics(2);
  EXPECT_EQ(std::count(metrics.begin(), metrics.end(), "full_containers"), 1);
  EXPECT_EQ(std::count(metrics.begin(), metrics.end(), "bucket_groups"), 1);
  EXPECT_TRUE(packer->Close().ok());
}

TEST_F(PackerTest, UnreadableStateIsKeptAsideAndTheStoredSamplesStillCount) {
  // Writes bytes that DecodeIndex cannot read as the state, next to one sample under sequence 7.
  ASSERT_TRUE(store_->Put(kBucket, kStateKey, "not an index").ok());
  ASSERT_TRUE(store_->Put(kBucket, SampleKey(7), EncodeSample(*node_.Wrapper(0, 0, kT0))).ok());
  application::testing::LogCapture log;
  auto packer = StartPacker();

  // The unreadable state is copied aside under its own key rather than overwritten or lost.
  EXPECT_EQ(*store_->Get(kBucket, kUnreadableStateKey), "not an index");
  EXPECT_EQ(log.Matching("[ERROR]").size(), 1u);
  EXPECT_EQ(log.Matching("state.unreadable").size(), 1u);
  EXPECT_EQ(log.Matching("error decoding Packer state").size(), 1u);
  // With no usable index, samples are recovered from their stored keys.
  EXPECT_EQ(packer->Held().buckets, 1u) << "the sample stored under its own key is filed again";

  // The next sample gets a key after the stored one.
  Feed(node_.Wrapper(0, 1, kT0 + 10));
  // New sample keys continue after the highest stored sequence, so 7 is followed by 8 and no
  // stored sample is overwritten.
  EXPECT_TRUE(*store_->Exists(kBucket, SampleKey(8)));
  packer->TickNow();
  // The tick writes a fresh index that decodes, and the copy set aside is left as it was.
  EXPECT_TRUE(DecodeIndex(*store_->Get(kBucket, kStateKey)).ok());
  EXPECT_EQ(*store_->Get(kBucket, kUnreadableStateKey), "not an index");
}

TEST_F(PackerTest, SampleThatCannotBeStoredIsNotAccepted) {
  auto packer = StartPacker();
  // Only sample puts fail; the sample must then go unaccepted, so its sender can deliver it again.
  store_->SetBeforePut(
      [](std::string_view, std::string_view key) { return key.starts_with("sample.") ? Error("disk full") : Error(); });
  auto wrapper = node_.Wrapper(0, 0, kT0);
  bus_->Publish(pubsub::TopicSamples, wrapper);
  EXPECT_FALSE(wrapper->Receipt()->WaitAccepted(300ms));
  store_->SetBeforePut(nullptr);
  // The same sensor and time is accepted once storage works and ends up in a single bucket.
  Feed(node_.Wrapper(0, 0, kT0));  // its next download
  packer->TickNow();
  EXPECT_EQ(packer->Held().buckets, 1u);
}

TEST_F(PackerTest, ClosedBusIsReportedOnceAndNoLongerRead) {
  application::testing::LogCapture log;
  auto packer = StartPacker();
  bus_->Close();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls up to five seconds for the packer's reader to notice the closed bus.
  while (log.Matching("closed channel, got nil message").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  packer->TickNow();  // the loop goes on
  EXPECT_TRUE(packer->Close().ok());
  // The closed bus is logged once; the reader does not keep reporting it.
  EXPECT_EQ(log.Matching("closed channel, got nil message").size(), 1u);
}

// A packer in a child process takes samples and is killed between two ticks; the samples and
// the groups come back in the next process, which has one endpoint fewer and packing off.
TEST_F(PackerTest, KillBetweenTwoTicksLosesNothing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not support threads started in a forked child";
#endif
  // The child opens the same database folder itself, so the parent lets go of its handle before
  // forking.
  store_.reset();
  // The child writes one byte, 'k' when its packer started and accepted every sample and 'f'
  // otherwise. The parent reads it before killing the child.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // Three endpoints in the child, against the fixture's two. The restarted packer sees only two,
    // so the third endpoint's bucket is dropped.
    TestNode node(3);
    auto store = *storage::NewLevelDbStorage(dir_ / "db");
    auto bus = pubsub::New();
    auto config = std::make_shared<config::Store>();
    config->SetOverride("packer.toggle", true);
    application::testing::ComponentServices services(config::Config{config, "", config::UnmarshalDefault::kRegister},
                                                     bus, store);
    Packer packer(node.View(), PackerOptions{clock_.Fn(), 1h, 1024});
    packer.InitConfiguration(services.ConfigRoot());
    bool ok = packer.Start(services).ok();
    auto feed = [&](int endpoint, int sensor, std::int64_t time) {
      auto w = node.Wrapper(endpoint, sensor, time);
      bus->Publish(pubsub::TopicSamples, w);
      ok = ok && w->Receipt()->WaitAccepted(5s);
    };
    feed(0, 0, kT0);
    feed(2, 0, kT0);
    // This tick saves a group of endpoint 0's and endpoint 2's buckets; everything fed after it is
    // never saved by a tick.
    packer.TickNow();  // saved: one group of two buckets
    feed(0, 1, kT0 + 10);
    feed(1, 0, kT0 + 20);
    feed(1, 1, kT0 + 30);
    // Endpoint 1 sensor 0 is already held at kT0 + 20, and kT0 + 500 is 480 s away, past the 60 s
    // distance. So this sample opens a second bucket.
    feed(1, 0, kT0 + 500);  // a second bucket of endpoint 1, so a second group
    char byte = ok ? 'k' : 'f';
    (void)!write(ready[1], &byte, 1);
    // The child never exits on its own, so SIGKILL is the only way out, with no Close and no
    // destructors.
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(byte, 'k') << "the child's packer did not accept every sample";
  ASSERT_TRUE(WIFSIGNALED(status));

  Open();
  // Packing off: the packer restores its state but does not subscribe to samples.
  auto packer = StartPacker(/*toggle=*/false);
  EXPECT_EQ(bus_->Subscribers(pubsub::TopicSamples), 0u);
  EXPECT_EQ(packer->Held(), (Packer::HeldCounts{3, 2})) << "endpoint 3's bucket is dropped";
  packer->TickNow();  // the first group is complete for the two endpoints now configured
  std::vector<std::string> packages = TakePackages();
  ASSERT_EQ(packages.size(), 1u);
  nlohmann::json first = session_package::testing::DecodeWithFlatc(packages[0]);
  // Endpoint 0's two sensors and endpoint 1's two sensors from its first bucket.
  EXPECT_EQ(first["samples"].size(), 4u);
  clock_.Advance(2h + 1s);  // the second group was made again at the restart
  packer->TickNow();
  packages = TakePackages();
  ASSERT_EQ(packages.size(), 1u);
  // Only endpoint 1's sample at kT0 + 500.
  EXPECT_EQ(session_package::testing::DecodeWithFlatc(packages[0])["samples"].size(), 1u);
  EXPECT_EQ(StoredKeys(), std::vector<std::string>{"state"}) << "endpoint 3's sample is deleted too";
}

TEST(PackerKeysTest, DurationKeysCarryTheirDefaultsAndUsageTexts) {
  const config::Config root{std::make_shared<config::Store>(), "", config::UnmarshalDefault::kRegister};
  // Declares the keys on an empty config store, so every variable reads its default.
  const PackerKeys keys = DeclarePackerKeys(root);
  const struct {
    const config::DurationVar& var;
    Duration default_value;
    std::string usage;
  } cases[] = {
      {keys.session_grace, 2h, "session container grace period"},
      {keys.sample_staleness, 1h, "filter samples with timestamp less then (now-<val>)"},
      {keys.max_sensor_distance, 60s,
       "max temporal distance between a temperature sample and the other samples from the same endpoint"},
      {keys.max_endpoint_distance, 60s, "max temporal distance between sample groups of two endpoints"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.var.Get(), c.default_value) << c.usage;
    EXPECT_EQ(c.var.Traits().usage, c.usage);
  }
}

}  // namespace
}  // namespace tyvo::packer
