/*
 * Drives the scanner component through its public jobs and the bus, with a controllable clock, a
 * fake scan and, in the stored variants, a LevelDB store. Options sets all three job schedules to
 * one that never fires, so each test either calls PeriodicScan, RoundHourScan or UploadCheck
 * itself or swaps in a short EverySchedule. Time moves only when a test adds to now_. Consumption
 * messages travel through the real pubsub, so tests poll with WaitFor before asserting on their
 * effects. Publications are read back from a queue subscribed to the MQTT publish topic, and
 * stored windows are read straight from the storage bucket.
 */
#include "agent/components/scanner/scanner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/scanner/window_json.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/messages.h"
#include "agent/pubsub/pubsub.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::scanner {
namespace {

using namespace std::chrono_literals;
using scanner_util::TyvoDevice;

// Start of every test's clock in Unix seconds; expected timestamps below are written as offsets
// from it.
constexpr std::int64_t kNow = 1'800'000'000;

// A scan that hears what the test sets, counts its calls and, when asked, blocks until
// released or stopped.
class FakeScanUtil final : public ScanUtil {
 public:
  // Records the call and the adapter, wakes WaitForCalls, then waits while blocked. Stop ends the
  // wait and makes this call and every later one fail, which is the shape of a scan cut short by
  // Close.
  Result<std::vector<TyvoDevice>> Scan(std::uint16_t adapter_index) override {
    std::unique_lock lock(mu_);
    ++calls_;
    adapters_.push_back(adapter_index);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !block_ || stopped_; });
    if (stopped_) return Error("0x01");
    return heard_;
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    changed_.notify_all();
  }
  void Hear(std::vector<TyvoDevice> heard) {
    std::lock_guard lock(mu_);
    heard_ = std::move(heard);
  }
  // Passing false lets a blocked Scan return what Hear set.
  void Block(bool block) {
    std::lock_guard lock(mu_);
    block_ = block;
    changed_.notify_all();
  }
  // True once Scan has been entered count times in total, false after five seconds.
  bool WaitForCalls(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return calls_ >= count; });
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<TyvoDevice> heard_;
  std::vector<std::uint16_t> adapters_;
  int calls_ = 0;
  bool block_ = false;
  bool stopped_ = false;
};

// A schedule with no next time, so a job built on it never fires and the test runs the job by
// hand.
class NeverSchedule final : public scheduler::Schedule {
 public:
  std::optional<SysTime> Next(SysTime) const override { return std::nullopt; }
};

// Polls every 2 ms for up to five seconds and checks once more after the deadline, for effects
// that arrive on the scanner's own thread.
template <typename Predicate>
bool WaitFor(Predicate done) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

class ScannerTest : public config::StoreFixture {
 protected:
  void SetUp() override {
    auto opened = storage::NewLevelDbStorage(dir_ / "db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    storage_ = *opened;
    bus_->Subscribe(pubsub::TopicMqttPublish, mqtt_);
  }
  // The scanner goes first, so its destructor's Close stops its jobs while the bus is still open.
  void TearDown() override {
    scanner_.reset();
    bus_->Close();
  }

  ScannerOptions Options() {
    ScannerOptions options;
    options.scan_util = scan_util_;
    // The scanner's clock reads now_, so a test moves time by adding to it, even while jobs run on
    // other threads.
    options.now = [this] { return SysTime(std::chrono::seconds(now_.load())); };
    auto never = std::make_shared<NeverSchedule>();
    options.periodic_schedule = options.hourly_schedule = options.upload_schedule = never;
    return options;
  }
  // Configuration loaded with LoadFile must come before this, since InitConfiguration reads the
  // toggles at once.
  void StartScanner(ScannerOptions options) {
    scanner_ = std::make_unique<Scanner>(std::move(options));
    scanner_->InitConfiguration(root_);
    ASSERT_TRUE(scanner_->Start(services_).ok());
  }
  void StartScanner() { StartScanner(Options()); }

  // Writes to the bucket and key the scanner loads from, so the next Start picks this window up.
  void StoreWindow(const WindowContents& window) {
    ASSERT_TRUE(storage_->Put("scannerBucket", "nearbyDevices", EncodeWindow(window)).ok());
  }
  WindowContents StoredWindow() {
    auto text = storage_->Get("scannerBucket", "nearbyDevices");
    WindowContents window;
    EXPECT_TRUE(text.ok());
    if (text.ok()) {
      EXPECT_TRUE(DecodeWindow(*text, window).ok()) << *text;
    }
    return window;
  }
  // Null when nothing arrives within wait; a test expecting no publication passes a short wait.
  std::shared_ptr<const pubsub::MqttPublishMessage> NextPublication(std::chrono::milliseconds wait = 3s) {
    auto received = mqtt_->ReceiveFor(wait);
    if (!received) return nullptr;
    return std::dynamic_pointer_cast<const pubsub::MqttPublishMessage>(*received.value);
  }
  // The message carries now_ as its time, which becomes the entry's Timestamp in the window.
  void ConsumeStart(const std::string& id, std::int8_t rssi) {
    auto message = std::make_shared<pubsub::ConsumeStartMessage>();
    message->ID = id;
    message->Rssi = rssi;
    message->Timestamp = now_;
    bus_->Publish(pubsub::TopicEndpointActivity, message);
  }

  application::testing::LogCapture logs_;
  tyvo::testing::TempFolder dir_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  // No storage here, so ScannerTest runs the scanner without a store; StoredScannerTest rebuilds
  // these services with storage_.
  application::testing::ComponentServices services_{root_, bus_, nullptr};
  std::shared_ptr<pubsub::MessageQueue> mqtt_ = std::make_shared<pubsub::MessageQueue>(8);
  std::shared_ptr<FakeScanUtil> scan_util_ = std::make_shared<FakeScanUtil>();
  std::atomic<std::int64_t> now_ = kNow;
  std::unique_ptr<Scanner> scanner_;
};

// The services with the test's storage.
class StoredScannerTest : public ScannerTest {
 protected:
  // The base SetUp opens storage_, so it must run before the services are rebuilt with it.
  void SetUp() override {
    ScannerTest::SetUp();
    services_ = application::testing::ComponentServices(root_, bus_, storage_);
  }
};

// Two steps of the default upload schedule from different instants show a fixed ten-minute period.
TEST(ScannerOptions, TheUploadCheckRunsEveryTenMinutes) {
  const SysTime start{std::chrono::seconds(kNow)};
  auto schedule = ScannerOptions{}.upload_schedule;
  ASSERT_TRUE(schedule);
  EXPECT_EQ(schedule->Next(start), start + 10min);
  EXPECT_EQ(schedule->Next(start + 10min), start + 20min);
}

// With an empty store the load fails and is logged, and the window starts at kNow. One -60 reading
// lands in the medium bucket with a mean of (-60 + 0 * 0) / (1 + 0) = -60.
TEST_F(StoredScannerTest, FirstStartBeginsAWindowNowAndCloseStoresIt) {
  StartScanner();
  EXPECT_EQ(logs_.Matching("unable to retrieve devices map form storage: node scannerBucket: ").size(), 1u);
  EXPECT_EQ(logs_.Matching("starting new scan window").size(), 1u);
  EXPECT_EQ(scanner_->Window().StartTime.Unix(), kNow);
  scan_util_->Hear({{"AA:00:00:00:00:01", -60, kNow}});
  scanner_->PeriodicScan();
  scanner_->Close();
  WindowContents stored = StoredWindow();
  EXPECT_EQ(stored.StartTime.Unix(), kNow);
  ASSERT_EQ(stored.Devices.size(), 1u);
  EXPECT_EQ(stored.Devices["AA:00:00:00:00:01"], (EndpointResults{"AA:00:00:00:00:01", -60, 0, 1, 0, kNow}));
}

// Against the 24-hour length the later tests rely on, a window 3 hours old is kept and one 25
// hours old is past its length. One starting an hour ahead is also closed, because its age is
// negative. Either closed case yields an empty window starting at kNow.
TEST_F(StoredScannerTest, AStoredWindowContinuesOnlyWhileItIsOpen) {
  struct Case {
    const char* what;
    std::int64_t started;
    bool kept;
  };
  const Case cases[] = {
      {"began 3 h ago", kNow - 3 * 3600, true},
      {"began 25 h ago", kNow - 25 * 3600, false},
      {"begins in an hour", kNow + 3600, false},
  };
  // Each round replaces scanner_, which the previous round closed, so every Start reads the window
  // stored just above it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowContents window;
    window.Devices["AA"] = {"AA", -45.5f, 2, 0, 0, c.started + 10};
    window.StartTime = timestamp::Timestamp(SysTime(std::chrono::seconds(c.started)));
    StoreWindow(window);
    StartScanner();
    WindowContents loaded = scanner_->Window();
    if (c.kept) {
      EXPECT_EQ(loaded.Devices, window.Devices);
      EXPECT_EQ(loaded.StartTime.Unix(), c.started);
    } else {
      EXPECT_TRUE(loaded.Devices.empty());
      EXPECT_EQ(loaded.StartTime.Unix(), kNow);
    }
    scanner_->Close();
    // Close stores what was loaded, or the empty fresh window.
    EXPECT_EQ(StoredWindow().Devices.size(), c.kept ? 1u : 0u) << "stored again at close";
  }
}

// The kept window began 3 hours before kNow. After 21 more hours its age is exactly 86400 seconds,
// which is not past the length; one second later it is, so only the second check publishes.
TEST_F(StoredScannerTest, AKeptWindowIsPublishedWhenItsLengthIsOver) {
  WindowContents window;
  window.Devices["AA"] = {"AA", -60, 1, 1, 1, kNow - 100};
  window.StartTime = timestamp::Timestamp(SysTime(std::chrono::seconds(kNow - 3 * 3600)));
  StoreWindow(window);
  StartScanner();
  now_ += 21 * 3600;
  scanner_->UploadCheck();
  EXPECT_FALSE(NextPublication(100ms));
  now_ += 1;
  scanner_->UploadCheck();
  auto published = NextPublication();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->Data,
            R"([{"addr":"AA","rssi":-60,"rssi_bucket_0-50":1,"rssi_bucket_50-75":1,"rssi_bucket_75-100":1,)"
            R"("timestamp":1799999900}])");
}

// A truncated JSON object fails to parse; the error is logged and the window starts fresh instead
// of Start failing.
TEST_F(StoredScannerTest, AnUnreadableStoredWindowIsStartedAfresh) {
  ASSERT_TRUE(storage_->Put("scannerBucket", "nearbyDevices", "{\"NearbyDevices\":").ok());
  StartScanner();
  EXPECT_EQ(logs_.Matching("unable to unmarshall devices map: ").size(), 1u);
  EXPECT_EQ(logs_.Matching("starting new scan window").size(), 1u);
  EXPECT_EQ(scanner_->Window().StartTime.Unix(), kNow);
}

// A consumption start marks its address and adds its reading. While any consumption is in
// progress, PeriodicScan scans nothing, but RoundHourScan still runs its six scans by default.
TEST_F(ScannerTest, ConsumptionsHoldBackPeriodicScansButNotTheHourlyBurst) {
  StartScanner();
  scan_util_->Hear({{"AA:00:00:00:00:02", -40, kNow}});
  ConsumeStart("AA:00:00:00:00:01", 127);
  // The scanner marks the consumption before it adds the endpoint to its window.
  ASSERT_TRUE(WaitFor(
      [&] { return scanner_->ConsumptionInProgress() && scanner_->Window().Devices.contains("AA:00:00:00:00:01"); }));
  // RSSI 127 is the no-reading value, so only the time is set and the mean and buckets stay zero.
  EXPECT_EQ(scanner_->Window().Devices["AA:00:00:00:00:01"], (EndpointResults{"AA:00:00:00:00:01", 0, 0, 0, 0, kNow}))
      << "an unknown RSSI counts its time only";

  scanner_->PeriodicScan();
  EXPECT_EQ(scan_util_->Calls(), 0);
  scanner_->RoundHourScan();
  // The fake hears -40 on each of the six burst scans, and -40 is at or above -50, so the
  // good-signal count reaches 6.
  EXPECT_EQ(scan_util_->Calls(), 6);
  EXPECT_EQ(scanner_->Window().Devices["AA:00:00:00:00:02"].RssiBucketGoodSignal, 6);

  // A finish for the same address clears the mark, so the next periodic scan runs and makes the
  // seventh call.
  bus_->Publish(pubsub::TopicEndpointActivity, std::make_shared<pubsub::ConsumeFinishMessage>("AA:00:00:00:00:01"));
  ASSERT_TRUE(WaitFor([&] { return !scanner_->ConsumptionInProgress(); }));
  scanner_->PeriodicScan();
  EXPECT_EQ(scan_util_->Calls(), 7);
}

// With scan_while_round_hour_consumption off the burst is skipped during a consumption, while
// scan_while_consumption on lets the periodic scan through.
TEST_F(ScannerTest, BurstRoundsAreSkippedDuringAConsumptionWhenConfigured) {
  LoadFile(
      "[scanner]\nscan_while_round_hour_consumption = false\nscan_while_consumption = true\n"
      "adapter_index = 65537\n");
  StartScanner();
  ConsumeStart("AA:00:00:00:00:01", -70);
  ASSERT_TRUE(WaitFor([&] { return scanner_->ConsumptionInProgress(); }));
  scanner_->RoundHourScan();
  EXPECT_EQ(scan_util_->Calls(), 0);
  scanner_->PeriodicScan();
  EXPECT_EQ(scan_util_->Calls(), 1);
}

TEST_F(ScannerTest, AClosedWindowIsPublishedOncePersistedAndReset) {
  ScannerOptions options = Options();
  options.upload_schedule = std::make_shared<scheduler::EverySchedule>(10ms);
  // Worked mean: -40 gives -40; -60 gives (-60 + 1 * -40) / 2 = -50; -80 gives (-80 + 2 * -50) / 3
  // = -60. The 127 reading only moves the timestamp to kNow + 4, and each of the three buckets
  // counts one reading.
  scan_util_->Hear({{"AA", -40, kNow + 1}, {"AA", -60, kNow + 2}, {"AA", -80, kNow + 3}, {"AA", 127, kNow + 4}});
  StartScanner(std::move(options));
  scanner_->PeriodicScan();
  // One second past the length closes the window, and the 10 ms upload schedule publishes it
  // without a direct call.
  now_ += 24 * 3600 + 1;
  auto published = NextPublication();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->Topic, "events/nearby-endpoints");
  EXPECT_TRUE(published->Persist);
  EXPECT_FALSE(published->NewFlowTag);
  EXPECT_FALSE(published->NoBaseTopic);
  EXPECT_EQ(published->Data,
            R"([{"addr":"AA","rssi":-60,"rssi_bucket_0-50":1,"rssi_bucket_50-75":1,"rssi_bucket_75-100":1,)"
            R"("timestamp":1800000004}])");
  EXPECT_FALSE(NextPublication(200ms)) << "published once";
  // The taken window is replaced in the same step, starting at the instant it was taken, so later
  // checks see it open.
  WindowContents fresh = scanner_->Window();
  EXPECT_TRUE(fresh.Devices.empty());
  EXPECT_EQ(fresh.StartTime.Unix(), now_.load());

  // An empty window that has closed still publishes, as an empty array.
  now_ += 24 * 3600 + 1;
  published = NextPublication();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->Data, "[]");
}

// A zero interval leaves the periodic job unschedulable. The warning is logged once, Start still
// succeeds, and the upload job keeps running.
TEST_F(ScannerTest, AJobThatCannotBeScheduledIsSkippedAndTheOthersRun) {
  LoadFile("[scanner]\nscan_interval_seconds = 0\n");
  ScannerOptions options = Options();
  options.periodic_schedule = nullptr;  // "@every 0s" from the configuration: refused
  options.upload_schedule = std::make_shared<scheduler::EverySchedule>(10ms);
  StartScanner(std::move(options));
  ASSERT_TRUE(WaitFor([&] { return !logs_.Matching("starting scan for nearby EPs, interval: 0").empty(); }));
  EXPECT_EQ(logs_.Matching("[WARNING][context=SCANNER] faild to add scanner cronjob: ").size(), 1u);
  now_ += 24 * 3600 + 1;
  auto published = NextPublication();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->Data, "[]");
}

// A burst blocked in its first scan holds the scan lock. A periodic scan, on this thread or
// another, returns at once instead of waiting, and the burst's other five scans run after release.
TEST_F(ScannerTest, APeriodicScanSkipsWhileAnotherScanRuns) {
  StartScanner();
  scan_util_->Block(true);
  std::thread first([&] { scanner_->RoundHourScan(); });
  ASSERT_TRUE(scan_util_->WaitForCalls(1));
  scanner_->PeriodicScan();  // the burst is running
  std::thread periodic([&] { scanner_->PeriodicScan(); });
  periodic.join();  // returns without waiting for the lock
  EXPECT_EQ(scan_util_->Calls(), 1);
  scan_util_->Block(false);
  first.join();
  EXPECT_EQ(scan_util_->Calls(), 6);
}

// With scanning off, neither the jobs nor the subscription start, so a 5 ms schedule and a
// consumption message leave the fake untouched.
TEST_F(ScannerTest, ScanningOffScansNothingListensToNothingAndStillStores) {
  LoadFile("[scanner]\ntoggle = false\n");
  ScannerOptions options = Options();
  options.periodic_schedule = std::make_shared<scheduler::EverySchedule>(5ms);
  StartScanner(std::move(options));
  EXPECT_EQ(logs_.Matching("scanner is disabled by configuration").size(), 1u);
  ConsumeStart("AA:00:00:00:00:01", -60);
  std::this_thread::sleep_for(100ms);  // long enough for a delivery and many periods
  EXPECT_FALSE(scanner_->ConsumptionInProgress());
  EXPECT_EQ(scan_util_->Calls(), 0);
}

// Uses the real LE scan on a fake kernel whose discovery never ends. Close must stop it well
// within the five-second poll wait, still store the window, and not log the stopped scan as a
// failure.
TEST_F(StoredScannerTest, CloseEndsABlockedScanAtOnceAndStores) {
  testing::FakeMgmtKernel kernel;
  kernel.set_discovery({{}, std::nullopt});  // the adapter never ends its discovery
  scanner_util::ScanOptions scan;
  scan.time_limit = 30s;
  scan.poll_wait = 5000ms;  // a scan that missed the stop would wait this long
  scan.open_socket = [&kernel]() -> btmgmt::Result<int> { return kernel.open_socket(); };
  ScannerOptions options = Options();
  options.scan_util = std::make_shared<LeScanUtil>(scan);
  options.periodic_schedule = std::make_shared<scheduler::EverySchedule>(10ms);
  StartScanner(std::move(options));
  // Waits until the scan has sent its first command, so that Close interrupts a scan in progress.
  ASSERT_TRUE(kernel.wait_for_commands(1, 5s));
  auto started = std::chrono::steady_clock::now();
  scanner_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(StoredWindow().StartTime.Unix(), kNow);
  EXPECT_TRUE(logs_.Matching("failed scanning").empty()) << "a scan ended by Close is not a failure";
}

}  // namespace
}  // namespace tyvo::scanner
