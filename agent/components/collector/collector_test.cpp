/*
 * Tests the Collector end to end against scripted endpoints and one filesystem-backed device. It
 * covers consumption of stored samples, hand-over to a consumer before each delete, damaged and
 * undeletable samples, wake-up reporting, readiness during a running action, and shutdown. The
 * fixture loads a configuration file, builds an inventory over a single device, starts the
 * collector and records four bus topics through a BusRecorder. Each test makes its endpoints ready
 * and waits on the recorder for consume-finish or connection-event messages. It then checks the
 * endpoints' call records, the published samples and metrics, and the captured log lines.
 */
#include "agent/components/collector/collector.h"

#include <gtest/gtest.h>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/collector/acquisition/fs/fs_device.h"
#include "agent/components/collector/testing/bus_recorder.h"
#include "agent/components/collector/testing/scripted_endpoint.h"
#include "agent/config/testing/store_fixture.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::collector {
namespace {

using acquisition::SensorInfo;
using testing::BusRecorder;
using testing::ScriptedDevice;
using testing::ScriptedEndpoint;
namespace type = pubsub::message_type;

// Sensor 1 is the one the expected log lines call (1, vibration); tests store and fail samples by
// these sensor numbers.
const std::vector<SensorInfo> kTwoSensors = {{1, acquisition::SensorType{1}, {}}, {2, acquisition::SensorType{2}, {}}};
const std::vector<SensorInfo> kOneSensor = {kTwoSensors[0]};
// A 10ms polling interval keeps the wait before each consumption short; "naive" is the strategy
// name the start accepts, spelled exactly so.
constexpr const char* kFastFile = "[collector]\npolling_interval = \"10ms\"\nstrategy_name = \"naive\"\n";

// Deterministic content: byte i is (seed * 31 + i) truncated to 8 bits, so seed 1 starts 31, 32,
// 33 and different seeds give samples the tests can tell apart.
acquisition::Bytes Data(int seed, std::size_t size = 64) {
  acquisition::Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return data;
}

class CollectorTest : public config::StoreFixture {
 protected:
  // Closing here stops the collector's tasks before the bus, services and recorder members are
  // destroyed, also when a test ends on a failed assertion.
  ~CollectorTest() override {
    if (collector_) collector_->Close();
  }

  // Starts a collector over the endpoints, with a consumer that accepts as `accept` says (none:
  // no consumer is configured; the recorder then subscribes after the start).
  void Start(std::vector<std::shared_ptr<ScriptedEndpoint>> endpoints,
             std::function<bool(const acquisition::SampleWrapper&)> accept, std::string file = kFastFile) {
    // One scripted device carries all endpoints of the test.
    auto device = std::make_shared<ScriptedDevice>(0);
    for (auto& e : endpoints) device->Add(e);
    Start(device, std::move(accept), std::move(file));
  }
  void Start(std::shared_ptr<acquisition::Device> device, std::function<bool(const acquisition::SampleWrapper&)> accept,
             std::string file = kFastFile) {
    LoadFile(file);
    // The inventory answers a fixed node name, the single device as the device list, and that same
    // device for any lookup id.
    Inventory inventory{[] { return std::string("node-1"); },
                        [device] { return std::vector<std::shared_ptr<acquisition::Device>>{device}; },
                        [device](const std::string&) -> Result<std::shared_ptr<acquisition::Device>> {
                          return std::shared_ptr<acquisition::Device>(device);
                        }};
    if (accept) Record(accept);
    collector_ = std::make_unique<Collector>(inventory, options_);
    collector_->InitConfiguration(root_);
    // A failed assertion here returns only from this helper; the calling test goes on and fails at
    // its first wait or recorder access.
    ASSERT_TRUE(collector_->Start(services_).ok());
    if (!accept) Record(nullptr);
  }
  void Record(std::function<bool(const acquisition::SampleWrapper&)> accept) {
    recorder_ =
        std::make_unique<BusRecorder>(bus_,
                                      std::vector<pubsub::Topic>{pubsub::TopicEndpointActivity, pubsub::TopicMetrics,
                                                                 pubsub::TopicNodeEvents, pubsub::TopicSamples},
                                      std::move(accept));
  }
  // Waits for `n` finished consumptions.
  bool Finished(std::size_t n) {
    // Returns what WaitFor returns for the condition "at least n consume-finish messages
    // recorded", so earlier finishes from other endpoints count too.
    return recorder_->WaitFor(
        [n](const BusRecorder& r) { return r.Of<pubsub::ConsumeFinishMessage>(type::kConsumeFinish).size() >= n; });
  }
  std::vector<std::shared_ptr<const pubsub::EpConnectedEventData>> ConnectionEvents() {
    return recorder_->Of<pubsub::EpConnectedEventData>(type::kEpConnectedEvent);
  }

  // The 300ms is the hand-over timeout the refusal test expects in its log line; several tests
  // change these timings before calling Start.
  CollectorOptions options_{{std::chrono::milliseconds(10), std::chrono::milliseconds(300)}, {}};
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  application::testing::ComponentServices services_{root_, bus_};
  // Reset between the repeated cases of a test so each case records only its own collector's
  // messages.
  std::unique_ptr<BusRecorder> recorder_;
  std::unique_ptr<Collector> collector_;
  // Captures log lines so tests can count them with Matching.
  application::testing::LogCapture logs_;
};

TEST_F(CollectorTest, ConsumesEverySampleInPassesAndDeletesEachOnlyAfterItWasAccepted) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kTwoSensors);
  ep->Store(1, 1000, Data(1));
  // A large sample, so the byte totals below are dominated by it: 64 + 64 + 166664.
  ep->Store(1, 2000, Data(2, 166'664));
  ep->Store(2, 1500, Data(3));
  // Number of deletes already made each time the consumer is asked to accept.
  std::vector<std::size_t> deletes_at_acceptance;
  Start({ep}, [&](const acquisition::SampleWrapper&) {
    deletes_at_acceptance.push_back(ep->RemoveCalls().size());
    return true;
  });
  ep->SetReady(true);
  ASSERT_TRUE(Finished(1));

  // Pass 1 takes 1000 from sensor 1 and 1500 from sensor 2; pass 2 takes 2000 from sensor 1, then
  // sensor 2 answers no sample, which ends that pass; pass 3 finds sensor 1 empty.
  EXPECT_EQ(ep->SampleCalls(), (std::vector<int>{1, 2, 1, 2, 1}));
  // Deletes follow the download order, oldest first per sensor.
  EXPECT_EQ(ep->RemoveCalls(), (std::vector<std::pair<int, std::int64_t>>{{1, 1000}, {2, 1500}, {1, 2000}}));
  EXPECT_EQ(ep->Stored(), 0u);
  // Each acceptance sees exactly the deletes of the samples before it, so no sample is deleted
  // before the consumer accepted it.
  EXPECT_EQ(deletes_at_acceptance, (std::vector<std::size_t>{0, 1, 2}));
  auto samples = recorder_->Samples();
  ASSERT_EQ(samples.size(), 3u);
  // Published in download order, which interleaves the sensors rather than sorting by time across
  // them.
  EXPECT_EQ(samples[0]->Sample->Data, Data(1));
  EXPECT_EQ(samples[1]->Sample->Data, Data(3));
  EXPECT_EQ(samples[2]->Sample->Data, Data(2, 166'664));
  EXPECT_EQ(samples[0]->EndpointId, "EP1");
  EXPECT_EQ(samples[0]->String(), "sample wrapper from EP MAC: EP1");
  ASSERT_NE(samples[0]->EndpointInfo, nullptr);
  EXPECT_EQ(samples[0]->EndpointInfo->Sensors, kTwoSensors);
  EXPECT_FALSE(samples[0]->CollectionTime.IsZero());

  // The start reaches a subscriber before the finish; the event carries the consumption.
  auto activity = recorder_->Messages();
  std::vector<int> order;
  for (auto& m : activity) {
    if (m->Type() == type::kConsumeStart || m->Type() == type::kConsumeFinish) order.push_back(m->Type());
  }
  EXPECT_EQ(order, (std::vector<int>{type::kConsumeStart, type::kConsumeFinish}));
  auto start = recorder_->Of<pubsub::ConsumeStartMessage>(type::kConsumeStart).at(0);
  EXPECT_EQ(start->Rssi, -60);
  ASSERT_TRUE(recorder_->WaitFor(
      [](const BusRecorder& r) { return !r.Of<pubsub::EpConnectedEventData>(type::kEpConnectedEvent).empty(); }));
  auto values = ConnectionEvents().at(0)->Values;  // a copy
  // Amount and byte counts cover accepted samples only.
  EXPECT_EQ(values["consumedSamplesAmount"], 3);
  EXPECT_EQ(values["totalSamplesSizeDownloadedBytes"], 64 + 64 + 166'664);
  EXPECT_EQ(values["totalSamplesOverflows"], 3);
  EXPECT_EQ(values["isConsumptionError"], false);
  EXPECT_EQ(values["isNormalTermination"], true);
  EXPECT_EQ(values["receivedBytesDuringConsumption"], 64 + 64 + 166'664);
  // One gauge increment per downloaded sample, and one timer because every sensor ended empty.
  EXPECT_EQ(recorder_->Metrics("ep_consumed_samples").size(), 3u);
  EXPECT_EQ(recorder_->Metrics("ep_consumption_time").size(), 1u);
  // Exactly one sleep command follows the consumption.
  EXPECT_EQ(ep->SleepCalls(), (std::vector<Duration>{std::chrono::minutes(10)}));
}

TEST_F(CollectorTest, EmulatedEndpointsAreWokenAndConsumed) {
  // An emulated endpoint backed by a folder: a configuration plus one data file for sensor 0 and
  // one for sensor 3.
  tyvo::testing::TempFolder folder;
  std::string path = folder.Folder("ep");
  folder.Write("ep/cfg.toml",
               "sleep_duration = \"20ms\"\n[sensors.0]\ncron = \"@every 30ms\"\nfreq = 20833\n"
               "[sensors.3]\ncron = \"@every 40ms\"\nfreq = 1\n");
  folder.Write("ep/0_vibration_vertical/a.bin", std::string(20000, 'v'));
  folder.Write("ep/3_temp/t.bin", "temperature");
  acquisition::fs::FSOptions fs;
  fs.StartDelay = std::chrono::milliseconds(300);  // ready after the collector subscribed to its changes
  auto device = std::make_shared<acquisition::fs::FSDevice>(0, fs);
  ASSERT_TRUE(device->NewEndpoint(1, path, {}, {}, {}).ok());
  Start(device, [](const acquisition::SampleWrapper&) { return true; });
  ASSERT_TRUE(Finished(2));
  // Closed before inspecting the queue so no further consumption changes it while the loop runs.
  collector_->Close();
  auto samples = recorder_->Samples();
  ASSERT_FALSE(samples.empty());
  auto queue = std::static_pointer_cast<acquisition::fs::FilesystemEndpoint>(device->Endpoints().at(0))->QueuePath();
  for (const auto& wrapper : samples) {
    const auto& sample = *wrapper->Sample;
    // Sensor 0 samples carry the 20000-byte file, sensor 3 the temperature text.
    std::string expected = sample.Sensor == 0 ? std::string(20000, 'v') : "temperature";
    EXPECT_EQ(std::string(sample.Data.begin(), sample.Data.end()), expected);
    // Each sample's file is looked up under its sensor's folder by the sample time in nanoseconds
    // since the epoch, the same value the consumption keys samples by; it must be gone once the
    // sample was taken.
    std::string name = std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sample.Time.Time().time_since_epoch()).count());
    EXPECT_FALSE(std::filesystem::exists(queue + (sample.Sensor == 0 ? "/0_vibration_vertical/" : "/3_temp/") + name));
    // The endpoint id of a filesystem endpoint is its folder path.
    EXPECT_EQ(wrapper->EndpointId, path);
  }
  device->Close();
}

TEST_F(CollectorTest, ASampleNoConsumerAcceptsStaysOnTheEndpoint) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kTwoSensors);
  ep->Store(1, 1000, Data(1));
  ep->Store(2, 1500, Data(3));
  // The consumer refuses everything, so the first sample waits out the hand-over timeout.
  Start({ep}, [](const acquisition::SampleWrapper&) { return false; });
  ep->SetReady(true);
  ASSERT_TRUE(Finished(1));
  // Nothing was deleted, since deletes happen only after acceptance.
  EXPECT_TRUE(ep->RemoveCalls().empty());
  EXPECT_EQ(ep->Stored(), 2u);
  EXPECT_EQ(recorder_->Samples().size(), 1u);  // the consumption ends at the first refusal
  EXPECT_EQ(logs_.Matching("was not accepted by a consumer within 300ms, it stays on the endpoint").size(), 1u);
  ASSERT_TRUE(recorder_->WaitFor(
      [](const BusRecorder& r) { return !r.Of<pubsub::EpConnectedEventData>(type::kEpConnectedEvent).empty(); }));
  auto values = ConnectionEvents().at(0)->Values;  // a copy
  EXPECT_EQ(values["isConsumptionError"], true);
  // Zero, since a sample is counted only once accepted.
  EXPECT_EQ(values["consumedSamplesAmount"], 0);
}

TEST_F(CollectorTest, ASampleWhoseDeleteFailsIsNotPublishedTwice) {
  for (bool refused : {true, false}) {  // the delete fails, or answers success and deletes nothing
    SCOPED_TRACE(refused ? "refused" : "ineffective");
    auto ep = std::make_shared<ScriptedEndpoint>(refused ? "R" : "I", kTwoSensors);
    ep->Store(1, 1000, Data(1));
    ep->Store(2, 1500, Data(2));
    // true makes deletes fail; false makes them report success while removing nothing.
    ep->BreakDeletes(refused);
    Start({ep}, [](const acquisition::SampleWrapper&) { return true; });
    ep->SetReady(true);
    ASSERT_TRUE(Finished(1));
    EXPECT_EQ(recorder_->Samples().size(), 2u);  // one per sample, never again
    // Each sample: the delete after its acceptance and one retry when it comes back.
    EXPECT_EQ(ep->RemoveCalls().size(), 4u);
    // Both cases end as errors: a refused delete marks the consumption as failed, and a sample
    // still present after its retried delete gives its sensor up.
    auto values = ConnectionEvents().at(0)->Values;  // a copy
    EXPECT_EQ(values["isConsumptionError"], true);
    EXPECT_EQ(values["consumedSamplesAmount"], 2);
    // Closed and reset before the next case, which starts a new collector and recorder.
    collector_->Close();
    collector_.reset();
    recorder_.reset();
  }
}

TEST_F(CollectorTest, ASensorThatKeepsFailingIsGivenUpAndTheOthersAreConsumed) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kTwoSensors);
  // Sensor 1 is scripted with ten stream errors, more than the give-up limit needs.
  ep->FailSample(1, std::vector<Error>(10, acquisition::StreamFailError("EP1", 1)));
  ep->Store(1, 1000, Data(1));
  ep->Store(2, 1500, Data(2));
  ep->Store(2, 1600, Data(3));
  Start({ep}, [](const acquisition::SampleWrapper&) { return true; });
  ep->SetReady(true);
  ASSERT_TRUE(Finished(1));
  auto calls = ep->SampleCalls();
  // Each failure ends its pass, so sensor 1 is tried in three passes in a row and given up on the
  // third failure; sensor 2 is then drained in later passes.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), 3);
  // Sensor 1's sample remains, since it was never downloaded.
  EXPECT_EQ(ep->Stored(), 1u);
  EXPECT_EQ(recorder_->Samples().size(), 2u);
  EXPECT_EQ(logs_.Matching("giving up sensor (1, vibration) for this consumption after 3 failures").size(), 1u);
  EXPECT_EQ(
      logs_.Matching("error while downloading sample (stream error) from endpoint sensor (1, vibration): ").size(), 3u);
  // No consumption-time metric: it is published only when every sensor ended empty.
  EXPECT_TRUE(recorder_->Metrics("ep_consumption_time").empty());
  EXPECT_EQ(ConnectionEvents().at(0)->Values.at("isConsumptionError"), true);
}

TEST_F(CollectorTest, ACrcDamagedSampleIsDeletedAndNotPublished) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kOneSensor);
  ep->Store(1, 1000, Data(1));
  ep->Store(1, 2000, Data(2));
  // Sensor 1's oldest sample, 1000, is the damaged one.
  ep->DamageOldest(1);
  Start({ep}, [](const acquisition::SampleWrapper&) { return true; });
  ep->SetReady(true);
  ASSERT_TRUE(Finished(1));
  auto samples = recorder_->Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0]->Sample->Data, Data(2));
  // The damaged sample is deleted without being published, the good one after its acceptance.
  EXPECT_EQ(ep->RemoveCalls(), (std::vector<std::pair<int, std::int64_t>>{{1, 1000}, {1, 2000}}));
  EXPECT_EQ(ConnectionEvents().at(0)->Values.at("consumedSamplesAmount"), 1);
  EXPECT_EQ(
      logs_.Matching("error retrieving sample (CRC mismatch) deleteing sample from endpoint sensor (1, vibration)")
          .size(),
      1u);
}

TEST_F(CollectorTest, DamagedSamplesInARowDoNotEndTheConsumption) {
  // Three damaged samples deleted in a row are progress, not failures: the pass goes on.
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kTwoSensors);
  for (std::int64_t time : {1000, 2000, 3000, 4000}) ep->Store(1, time, Data(static_cast<int>(time)));
  ep->Store(2, 1500, Data(5));
  // Samples 1000, 2000 and 3000 are damaged; 4000 and sensor 2's 1500 are intact.
  for (int i = 0; i < 3; ++i) ep->DamageOldest(1);
  Start({ep}, [](const acquisition::SampleWrapper&) { return true; });
  ep->SetReady(true);
  ASSERT_TRUE(Finished(1));
  auto samples = recorder_->Samples();
  ASSERT_EQ(samples.size(), 2u);
  // Passes: 1000 deleted then 1500 published; 2000 deleted then sensor 2 empty; 3000 deleted; 4000
  // published; sensor 1 empty. Each newly deleted damaged sample resets the failure count.
  EXPECT_EQ(samples[0]->Sample->Data, Data(5));
  EXPECT_EQ(samples[1]->Sample->Data, Data(4000));
  EXPECT_EQ(ep->Stored(), 0u);
  EXPECT_TRUE(logs_.Matching("giving up sensor").empty());
  EXPECT_EQ(recorder_->Metrics("ep_consumption_time").size(), 1u);
  auto values = ConnectionEvents().at(0)->Values;  // a copy
  EXPECT_EQ(values["isConsumptionError"], false);
  EXPECT_EQ(values["consumedSamplesAmount"], 2);
  collector_->Close();
  collector_.reset();
  recorder_.reset();

  // A damaged sample whose delete has no effect comes back, and then counts as a failure.
  auto stuck = std::make_shared<ScriptedEndpoint>("EP2", kOneSensor);
  stuck->Store(1, 1000, Data(1));
  // The damage outlasts every download and the delete removes nothing, so the same damaged sample
  // keeps coming back.
  for (int i = 0; i < 10; ++i) stuck->DamageOldest(1);
  stuck->BreakDeletes(false);
  Start({stuck}, [](const acquisition::SampleWrapper&) { return true; });
  stuck->SetReady(true);
  ASSERT_TRUE(Finished(1));
  // The first CRC error deletes a new key and counts as progress; each return then counts a
  // failure until the limit, hence the one extra download.
  EXPECT_EQ(stuck->SampleCalls().size(), 1u + kMaxSensorFailures);
  EXPECT_EQ(logs_.Matching("giving up sensor (1, vibration) for this consumption after 3 failures").size(), 1u);
  EXPECT_TRUE(recorder_->Samples().empty());
  EXPECT_EQ(ConnectionEvents().at(0)->Values.at("isConsumptionError"), true);
}

TEST_F(CollectorTest, WithoutAConsumerSamplesArePublishedAndDeleted) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kOneSensor);
  ep->Store(1, 1000, Data(1));
  // No consumer: the sample is still published and deleted, and the collector logs that none is
  // configured.
  Start({ep}, nullptr);
  ep->SetReady(true);
  ASSERT_TRUE(Finished(1));
  EXPECT_EQ(ep->Stored(), 0u);
  EXPECT_EQ(recorder_->Samples().size(), 1u);
  EXPECT_EQ(logs_.Matching("no sample consumer is configured").size(), 1u);
}

TEST_F(CollectorTest, AWakeUpReadsAndPublishesInfoStatusSettingsAndLogEvents) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kTwoSensors);
  // With the fourth reason flag set, the wake-up is expected to read the endpoint's log events.
  ep->SetReason({false, false, false, true});
  // The first event is flagged as an overflow, the last as the last event.
  acquisition::EpLogEvent first{7, true, false, acquisition::Timestamp::FromUnix(1700000000), {0x05, 0xFF}};
  acquisition::EpLogEvent last{8, false, true, acquisition::Timestamp::FromUnix(1700000001), {}};
  ep->SetLogEvents({first, last});
  // A second endpoint with a default reason and no revisions, for the empty-revision branch of the
  // event data.
  auto bare = std::make_shared<ScriptedEndpoint>("EP2", kTwoSensors);
  bare->SetReason({});
  bare->SetRevisions({});
  Start({ep, bare}, [](const acquisition::SampleWrapper&) { return true; });
  ep->SetReady(true);
  bare->SetReady(true);
  ASSERT_TRUE(recorder_->WaitFor(
      [](const BusRecorder& r) { return r.Of<pubsub::EpConnectedEventData>(type::kEpConnectedEvent).size() == 2; }));
  auto logs = recorder_->Of<pubsub::EpLogEventData>(type::kEpLogEvent);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0]->EventID, 7);
  // Bytes 0x05 and 0xFF as comma-prefixed, unpadded lowercase hex.
  EXPECT_EQ(logs[0]->Data, ",0x5,0xff");
  EXPECT_EQ(logs[0]->EventTime, 1700000000);
  EXPECT_EQ(logs[0]->EventType, "epLogEvent");
  EXPECT_EQ(logs[1]->EventID, 3);  // the overflow
  EXPECT_EQ(logs[1]->Data, "");
  EXPECT_EQ(logs[2]->EventID, 8);
  EXPECT_EQ(recorder_->Of<pubsub::EpConnectedMessage>(type::kEpConnected).size(), 2u);
  EXPECT_EQ(recorder_->Of<pubsub::Message>(type::kEndpointConfiguration).size(), 2u);
  for (const char* what :
       {"ep_ready", "ep_connections", "ep_boot_time", "ep_battery_level", "ep_temperature", "ep_sent_bytes",
        "ep_received_bytes", "ep_timeouts", "ep_connections_lost", "ep_commands_complete"}) {
    // Each status metric once per endpoint.
    EXPECT_EQ(recorder_->Metrics(what).size(), 2u) << what;
  }
  for (auto& event : ConnectionEvents()) {
    EXPECT_EQ(event->EventType, "epConEvent");
    EXPECT_EQ(event->Values.at("bleRSSI"), -60);
    EXPECT_EQ(event->Values.at("upTimeSec"), 3600);
    EXPECT_EQ(event->Values.at("batteryMv"), 3000.0);
    // No consumption ran, so the event has no consumption values.
    EXPECT_EQ(event->Values.count("consumedSamplesAmount"), 0u);
    if (event->Address == "EP1") {
      EXPECT_EQ(event->HWRevision, "tyvo_ep2");
      EXPECT_EQ(event->FWVersion, "1.2.3");
    } else {
      EXPECT_EQ(event->HWRevision, "");  // an info without revisions
      EXPECT_EQ(event->FWVersion, "");
    }
  }
  EXPECT_EQ(
      logs_
          .Matching(
              "[MAC=EP1] status for endpoint: {BatteryVoltage:3000 Temp:23.5 MinTemp:20 MaxTemp:25 Uptime:1h0m0s}")
          .size(),
      1u);
  EXPECT_EQ(logs_.Matching("[MAC=EP1] got log event: {EventID:7 Overflow:true IsLastEvent:false").size(), 1u);
  // Logged once per endpoint; RSSI and battery appear because both are non-zero.
  EXPECT_EQ(
      logs_.Matching("values map[batteryMv:3000 bleRSSI:-60 isNormalTermination:true temperature:23.5 upTimeSec:3600]")
          .size(),
      2u);
}

TEST_F(CollectorTest, LogEventsAreReadAtMost256PerWakeUp) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kTwoSensors);
  ep->SetReason({false, false, false, true});
  // More events than the per-wake-up limit; 256 of them are published.
  ep->SetLogEvents(std::vector<acquisition::EpLogEvent>(300, acquisition::EpLogEvent{1, false, false, {}, {}}));
  Start({ep}, [](const acquisition::SampleWrapper&) { return true; });
  ep->SetReady(true);
  ASSERT_TRUE(recorder_->WaitFor(
      [](const BusRecorder& r) { return !r.Of<pubsub::EpConnectedEventData>(type::kEpConnectedEvent).empty(); }));
  EXPECT_EQ(recorder_->Of<pubsub::EpLogEventData>(type::kEpLogEvent).size(), 256u);
}

TEST_F(CollectorTest, AReadinessDuringAnActionDoesNotStartAnother) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1", kOneSensor);
  ep->Store(1, 1000, Data(1));
  Start(
      {ep}, [](const acquisition::SampleWrapper&) { return true; },
      "[collector]\npolling_interval = \"300ms\"\nstrategy_name = \"naive\"\n");
  ep->SetReady(true);
  ASSERT_TRUE(
      recorder_->WaitFor([](const BusRecorder& r) { return !r.Of<pubsub::Message>(type::kConsumeStart).empty(); }));
  int commands = ep->CommandCount();
  // The endpoint drops and returns while the consumption still runs; that second readiness is
  // skipped, not queued.
  ep->SetReady(false);
  ep->SetReady(true);
  ASSERT_TRUE(Finished(1));
  EXPECT_EQ(logs_.Matching("[MAC=EP1] endpoint has an action in flight, skipping its readiness").size(), 1u);
  EXPECT_EQ(recorder_->Of<pubsub::Message>(type::kConsumeStart).size(), 1u);
  EXPECT_EQ(recorder_->Of<pubsub::Message>(type::kEpConnected).size(), 1u);
  EXPECT_GT(ep->CommandCount(), commands);  // the consumption's own commands only
}

TEST_F(CollectorTest, AReadinessDuringAnActionThatLeftTheEndpointAwakeIsHandledAfterIt) {
  for (bool consume : {true, false}) {
    SCOPED_TRACE(consume ? "consumption" : "sleep action");
    auto ep = std::make_shared<ScriptedEndpoint>("EP1", kOneSensor);
    // Every sleep command times out, so the action leaves the endpoint awake.
    ep->FailSleeps(acquisition::EndpointTimeoutError("EP1"));
    // The third flag selects a consumption; without it the wake-up ends in the sleep action.
    ep->SetReason({false, false, consume, false});
    // Delays the sleep command so readiness can be toggled while the action still runs.
    options_.timings.sleep_delay = std::chrono::milliseconds(300);
    Start(
        {ep}, [](const acquisition::SampleWrapper&) { return true; },
        "[collector]\npolling_interval = \"300ms\"\nstrategy_name = \"naive\"\n");
    ep->SetReady(true);
    ASSERT_TRUE(
        recorder_->WaitFor([](const BusRecorder& r) { return !r.Of<pubsub::Message>(type::kEpConnected).empty(); }));
    // The endpoint goes and comes back while its action runs; the action's sleep command fails.
    ep->SetReady(false);
    ep->SetReady(true);
    EXPECT_TRUE(
        recorder_->WaitFor([](const BusRecorder& r) { return r.Of<pubsub::Message>(type::kEpConnected).size() >= 2; }));
    EXPECT_GE(ep->SleepCalls().size(), 1u);
    collector_->Close();
    collector_.reset();
    recorder_.reset();
  }
}

TEST_F(CollectorTest, CloseStopsWaitingActionsAndJoinsEveryTask) {
  // Each case stops a different wait: the polling wait before downloading, the wait for a consumer
  // that never accepts, and the wait before the sleep command.
  struct Case {
    const char* name;
    const char* file;
    acquisition::ReadyReason reason;
    bool accept;
  } cases[] = {
      {"consumption in its initial wait",
       "[collector]\npolling_interval = \"1h\"\nstrategy_name = \"naive\"\n",
       {false, false, true, false},
       true},
      {"consumption waiting for a hand-over", kFastFile, {false, false, true, false}, false},
      {"sleep waiting for its command", kFastFile, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hour-long timings, so only Close can end the waits.
    options_.timings = {std::chrono::hours(1), std::chrono::hours(1)};
    auto ep = std::make_shared<ScriptedEndpoint>("EP1", kOneSensor);
    ep->Store(1, 1000, Data(1));
    ep->SetReason(c.reason);
    bool accept = c.accept;
    Start(
        {ep}, [accept](const acquisition::SampleWrapper&) { return accept; }, c.file);
    ep->SetReady(true);
    ASSERT_TRUE(
        recorder_->WaitFor([](const BusRecorder& r) { return !r.Of<pubsub::Message>(type::kEpConnected).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the action reach its wait
    auto before = std::chrono::steady_clock::now();
    collector_->Close();
    // Close must return well before any of the hour-long waits would end.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(ep->Stored(), 1u);             // nothing deleted on the way out
    EXPECT_EQ(ep->SleepCalls().size(), 1u);  // the sleep command is still sent
    collector_.reset();
    recorder_.reset();
  }
}

TEST_F(CollectorTest, AnUnknownStrategyFailsTheStart) {
  // Strategy names are matched with case: "Naive" is rejected.
  LoadFile("[collector]\nstrategy_name = \"Naive\"\n");
  Collector collector(Inventory{[] { return std::string("n"); },
                                [] { return std::vector<std::shared_ptr<acquisition::Device>>{}; }, nullptr});
  collector.InitConfiguration(root_);
  Error error = collector.Start(services_);
  EXPECT_EQ(error.message(), "[strategy=Naive] is not supported");
}

}  // namespace
}  // namespace tyvo::collector
