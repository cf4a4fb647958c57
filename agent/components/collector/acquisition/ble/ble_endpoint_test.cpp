/*
 * Exercises the BLE endpoint and device over the fake library that BLETest sets up. Each test
 * scripts replies on the fake endpoint (script_), drives the endpoint, then checks the result, the
 * calls the fake recorded, the captured log or the metrics. Sample and Info fail as not ready
 * until UpdateInfo has succeeded, so tests that need an identity call ScriptIdentity first. The
 * fake's reply codes become binding kinds: 2 time-out, 3 lost link, 4 bad parameters, 5 not
 * supported. Readiness is followed through ReadyChan queues, which see only changes made after the
 * queue exists.
 */
#include "agent/components/collector/acquisition/ble/ble_endpoint.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "agent/components/collector/acquisition/ble/testing/ble_device_fixture.h"
#include "agent/components/collector/acquisition/common/errors.h"
#include "libtyvo/binding/errors.h"

namespace tyvo::acquisition::ble {
namespace {

// An empty tag list drops the whole " tags=[...]" part rather than printing "tags=[]".
TEST(EndpointString, WithAndWithoutTags) {
  EXPECT_EQ(EndpointString(3, "AA:BB:CC:DD:EE:FF", {"a", "b"}), "num=3 address=AA:BB:CC:DD:EE:FF tags=[a,b]");
  EXPECT_EQ(EndpointString(3, "AA:BB:CC:DD:EE:FF", {}), "num=3 address=AA:BB:CC:DD:EE:FF");
}

// The endpoint was added with the lower-case address, yet ID and String carry it in upper case.
// The interval and duration come from the fixture's Sampling settings, and Num and tags come from
// NewEndpoint.
TEST_F(BLETest, IdentityOfTheEndpoint) {
  EXPECT_EQ(endpoint_->ID(), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(endpoint_->String(), "num=3 address=AA:BB:CC:DD:EE:FF tags=[a,b]");
  EXPECT_EQ(endpoint_->Num(), 3);
  EXPECT_EQ(device_->ID(), 0);
  EXPECT_EQ(device_->Type(), "ble");
  EXPECT_EQ(endpoint_->GetSamplingInterval(), std::chrono::hours(1));
  EXPECT_EQ(endpoint_->GetSamplingDuration(), std::chrono::seconds(4));
  auto package = endpoint_->GetOTAPackageAvailable();
  ASSERT_TRUE(package.has_value());  // an empty package, not none
  EXPECT_FALSE(package->IsReadyForUpdate());
}

TEST_F(BLETest, InfoBeforeAndAfterUpdateInfo) {
  Result<EndpointInfo> none = endpoint_->Info();
  EXPECT_TRUE(none.error().Is(kEndpointNotReady));
  EXPECT_EQ(none.error().message(), "endpoint AA:BB:CC:DD:EE:FF is not ready");
  ScriptIdentity();
  Result<EndpointInfo> info = endpoint_->Info();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->UUID, "u1");
  // The script's UUID bytes 'u','1' read back as "u1", and its sensor entry {1, 1, 2} becomes
  // sensor 1, vibration, axis 2.
  EXPECT_EQ(info->Revisions, (std::vector<Revision>{{"main", "tyvo_ep2", "1.4"}}));
  ASSERT_EQ(info->Sensors.size(), 5u);
  EXPECT_EQ(info->Sensors[1], (SensorInfo{1, kSensorVibration, SensorAxis{2}}));
  // ScriptIdentity's own UpdateInfo wrote no "info update:" line; the second call below, reading
  // the same record, does.
  EXPECT_EQ(Log().find("info update:"), std::string::npos);
  ASSERT_TRUE(endpoint_->UpdateInfo().ok());
  // The record prints over several lines; the log keeps it on one, its line feeds escaped.
  EXPECT_NE(Log().find("info update: \\n|| u1 - EP - tyvo - 02.01.2001"), std::string::npos);

  // UpdateInfo returns the time-out, and Info still gives the record read before it.
  script_->replies["endpoint_info"] = {2, false};  // a failed read keeps the cache
  EXPECT_TRUE(endpoint_->UpdateInfo().Is(binding::kTimeout));
  EXPECT_TRUE(endpoint_->Info().ok());
}

TEST_F(BLETest, SampleNeedsAnIdentityAndAKnownSensor) {
  // Before any identity, Sample refuses as not ready.
  EXPECT_TRUE(endpoint_->Sample(0, 0, false).error.Is(kEndpointNotReady));
  ScriptIdentity();
  std::size_t calls = script_->Calls().size();
  // An unknown sensor number is refused before any library call is made.
  auto [none, error] = endpoint_->Sample(9, 0, false);
  EXPECT_TRUE(error.Is(kNoSuchSensor));
  EXPECT_EQ(script_->Calls().size(), calls);  // nothing sent
  // Losing readiness makes Sample refuse again, even with an identity.
  script_->ready = false;
  EXPECT_TRUE(endpoint_->Sample(0, 0, false).error.Is(kEndpointNotReady));
}

TEST_F(BLETest, SampleStatuses) {
  ScriptIdentity();
  struct Case {
    std::uint8_t status;
    binding::fake::Bytes data;
    int kind;  // 0: a valid sample
  };
  // Statuses 0 and 7 both give a valid sample. Statuses 1, 2 and 3 give stream, CRC and
  // decompression failures that still carry their data. Empty data with status 0 is no sample.
  const Case cases[] = {
      {0, {1, 2}, 0},
      {7, {1, 2}, 0},
      {1, {1}, kStreamFail},
      {2, {1, 2}, kSampleCrcFail},
      {3, {1}, kSampleDecompressionFail},
      {0, {}, kNoSample},
  };
  std::uint64_t time = 1700000000000000000u;
  for (const Case& c : cases) {
    // Each round uses a later time, so the last-sample check below can pass only on this round's
    // value.
    script_->sample = {++time, 4, 1.5f, 23.9f, true, false, c.status, c.data};
    auto [sample, error] = endpoint_->Sample(4, 1, true);
    EXPECT_EQ(error.kind(), c.kind) << int(c.status);
    EXPECT_EQ(sample.Data, c.data);
    EXPECT_EQ(sample.Type, kSensorTemp);
    // The scripted 23.9 comes back as 23.0, its fraction dropped. Type is temp because
    // ScriptIdentity made sensor 4 a temperature sensor.
    EXPECT_EQ(sample.Temperature, 23.0f);
    EXPECT_EQ(sample.Metadata, (Metadata{1, 0, 0}));
    // Every returned sample moves the sensor's last-sample time, failed ones too.
    auto metrics = endpoint_->Metrics();
    EXPECT_EQ(metrics.Sensors[4].LastSample.Time().time_since_epoch().count(), static_cast<std::int64_t>(time));
  }
  script_->sample.data.clear();
  // With the data cleared, the no-sample message names the sensor's type.
  EXPECT_EQ(endpoint_->Sample(4, 0, false).error.message(),
            "endpoint AA:BB:CC:DD:EE:FF, sensor 4 (temp) has no sample");
  // The arguments 0 and false reach the library call as two false flags.
  EXPECT_TRUE(script_->Calls().back().compression == false && script_->Calls().back().set == false);
}

TEST_F(BLETest, WakeUpReasons) {
  // With no trap, the endpoint is not ready and every reason is false. In the two cases below, a
  // first field of 1 gives true and 2 gives false; in the other fields, 1 gives true and 0 gives
  // false.
  EXPECT_EQ(endpoint_->IsReadyWithReason(), (Readiness{false, ReadyReason{}}));
  script_->trap = ::TrapReason{1, 0, 1, 0};
  EXPECT_EQ(endpoint_->IsReadyWithReason(), (Readiness{true, ReadyReason{true, false, true, false}}));
  script_->trap = ::TrapReason{2, 1, 0, 1};
  EXPECT_EQ(endpoint_->IsReadyWithReason(), (Readiness{true, ReadyReason{false, true, false, true}}));
}

TEST_F(BLETest, ReadyQueuesReceiveEveryChange) {
  auto a = endpoint_->ReadyChan();
  auto b = endpoint_->ReadyChan();
  // A new queue gets nothing for the current state; both queues then receive each later change.
  EXPECT_FALSE(a->ReceiveFor(std::chrono::milliseconds(20)));
  script_->ready = false;
  EXPECT_EQ(a->ReceiveFor(std::chrono::seconds(5)).value, false);
  EXPECT_EQ(b->ReceiveFor(std::chrono::seconds(5)).value, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // long enough for every poller to see it
  script_->ready = true;
  EXPECT_EQ(a->ReceiveFor(std::chrono::seconds(5)).value, true);
  EXPECT_EQ(b->ReceiveFor(std::chrono::seconds(5)).value, true);
  // The last-ready watch saw the endpoint come back.
  for (int i = 0; i < 5000 && endpoint_->Metrics().LastReady.IsZero(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(endpoint_->Metrics().LastReady.IsZero());
}

TEST_F(BLETest, MetricsWithoutIdentity) {
  // Of the stats, only the fourth value shows, as node_total_received_bytes, while ep_sent_bytes
  // stays 0. Without an identity, revisions and sensors are empty arrays, and "device" is "ble"
  // followed by the device ID 0.
  script_->stats = {1, 2, 3, 4};
  nlohmann::ordered_json j = endpoint_->Metrics();
  EXPECT_EQ(j["device"], "ble0");
  EXPECT_EQ(j["type"], "ble");
  EXPECT_EQ(j["id"], "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(j["revisions"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["sensors"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["battery"], 0);
  EXPECT_EQ(j["node_total_received_bytes"], 4);
  EXPECT_EQ(j["ep_sent_bytes"], 0);
}

TEST_F(BLETest, CountingRule) {
  // A time-out (2) and a lost link (3) each add to their own counter, while bad parameters (4)
  // adds to neither. Only the successful Status counts as a completed command.
  script_->replies["endpoint_status"] = {2, false};
  EXPECT_TRUE(endpoint_->Status().error().Is(binding::kTimeout));
  script_->replies["endpoint_status"] = {4, false};
  EXPECT_TRUE(endpoint_->Status().error().Is(binding::kBadParams));
  script_->replies["endpoint_status"] = {3, false};
  EXPECT_TRUE(endpoint_->Status().error().Is(binding::kConnectionLost));
  script_->replies.clear();
  script_->status = {3600, 120, -3};
  Result<EndpointStatus> status = endpoint_->Status();
  ASSERT_TRUE(status.ok());
  // The single scripted temperature -3 fills all three temperature fields, and 120 becomes a
  // duration of 120 seconds.
  EXPECT_EQ(*status, (EndpointStatus{3600, -3.0f, -3.0f, -3.0f, std::chrono::seconds(120)}));
  EXPECT_TRUE(endpoint_->LogEvent().ok());  // not counted
  auto m = endpoint_->Metrics();
  EXPECT_EQ(m.TimeoutCount, 1u);
  EXPECT_EQ(m.ConnectionLostCount, 1u);
  EXPECT_EQ(m.CommandsCompletedCount, 1u);
  EXPECT_EQ(m.RetriesCount, 0u);
}

TEST_F(BLETest, RemoveSampleOfAnUnknownTimeIsNoError) {
  script_->flag = false;  // nothing matched
  // The removal still succeeds, and FromUnix(5) is sent as 5,000,000,000 nanoseconds.
  EXPECT_TRUE(endpoint_->RemoveSample(1, Timestamp::FromUnix(5)).ok());
  EXPECT_EQ(script_->Calls().back().value, 5000000000u);
}

TEST_F(BLETest, SleepCommands) {
  ASSERT_TRUE(endpoint_->Sleep().ok());
  // A plain Sleep sends 0 as its duration.
  EXPECT_EQ(script_->Calls().back().value, 0u);
  ASSERT_TRUE(endpoint_->SleepWithDuration(std::chrono::hours(24)).ok());
  // 24 hours is 86400 seconds, which is above the 16-bit maximum, so the value sent is clamped to
  // 65535 and the clamp is logged.
  EXPECT_EQ(script_->Calls().back().value, 65535u);
  EXPECT_NE(Log().find("sleep duration of 86400 does not fit 16 bits, using 65535"), std::string::npos);
  script_->code = 5;
  EXPECT_TRUE(endpoint_->Sleep().Is(binding::kNotSupported));
}

TEST_F(BLETest, AFailedSleepOrLinkIsToldAsADropAndATimeOutDisconnects) {
  // The fake's link is back at once, before any readiness look: only the drop makes the
  // endpoint's return reach a reader as a change.
  struct Case {
    const char* what;
    bool sleep;         // else a status read
    std::uint8_t code;  // the library's: 2 time-out, 3 lost link, 5 not supported
    long disconnects;
    bool drop;
  };
  // Only time-outs disconnect. Every failed sleep drops readiness, while a failed status read
  // drops it for a time-out or lost link but not for a refusal.
  const std::vector<Case> cases = {
      {"sleep timed out", true, 2, 1, true},       {"sleep lost the link", true, 3, 0, true},
      {"sleep refused", true, 5, 0, true},         {"status timed out", false, 2, 1, true},
      {"status lost the link", false, 3, 0, true}, {"status refused", false, 5, 0, false},
  };
  // Counts the endpoint_disconnect calls recorded so far; each case compares this count with the
  // one taken before it.
  auto disconnects = [&] {
    auto calls = script_->Calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const binding::fake::Call& call) { return call.name == "endpoint_disconnect"; });
  };
  auto queue = endpoint_->ReadyChan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = disconnects();
    if (c.sleep) {
      script_->code = c.code;
      EXPECT_FALSE(endpoint_->Sleep().ok());
    } else {
      script_->replies["endpoint_status"] = {c.code, false};
      EXPECT_FALSE(endpoint_->Status().ok());
    }
    EXPECT_EQ(disconnects() - before, c.disconnects);
    if (c.drop) {
      // A drop reaches the reader as false and then true, because the fake's link returns at once.
      EXPECT_EQ(queue->ReceiveFor(2s).value, false);
      EXPECT_EQ(queue->ReceiveFor(2s).value, true);
    }
    // One failure is told once at most: a second drop would reach the reader as one more
    // departure and return, here or in a later case.
    EXPECT_FALSE(queue->ReceiveFor(50ms));
    // Resets the script so the next case starts from successful replies.
    script_->code = 0;
    script_->replies.clear();
  }
}

TEST_F(BLETest, LogEventIsCopied) {
  // The flags 0b10 set IsLastEvent alone, and the time 2000 comes back as 2,000,000 nanoseconds, a
  // factor of 1000.
  script_->log_event = {9, 2000, 0b10, {7}, 0, 0};
  Result<EpLogEvent> event = endpoint_->LogEvent();
  ASSERT_TRUE(event.ok());
  EXPECT_EQ(event->EventID, 9);
  EXPECT_TRUE(event->IsLastEvent);
  EXPECT_FALSE(event->Overflow);
  EXPECT_EQ(event->Time.Nanosecond(), 2000000);
  EXPECT_EQ(event->Data, (Bytes{7}));
}

TEST_F(BLETest, DfuResult) {
  Result<EndpointDfuResult> result = endpoint_->Dfu({1, 2}, {3}, std::chrono::seconds(270));
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result->Success, 1);
  // The 270-second timeout reaches the library as 270000 milliseconds.
  EXPECT_EQ(script_->Calls().back().timeout_ms, 270000u);
  script_->flag = false;
  // With flag false, Dfu still succeeds and reports Success 0.
  EXPECT_EQ(endpoint_->Dfu({1}, {3}, std::chrono::seconds(1)).value().Success, 0);
}

TEST_F(BLETest, CloseDisconnectsAndLeavesClosedValues) {
  auto queue = endpoint_->ReadyChan();
  ASSERT_TRUE(endpoint_->Close().ok());
  EXPECT_EQ(script_->Calls().back().name, "endpoint_disconnect");
  EXPECT_TRUE(script_->freed);
  EXPECT_TRUE(queue->closed());
  // After Close, each read gives its closed value: Status says not ready, LogEvent says already
  // closed, the RSSI is 127, and a second Close still succeeds.
  EXPECT_FALSE(endpoint_->IsReady());
  EXPECT_TRUE(endpoint_->Status().error().Is(kEndpointNotReady));
  EXPECT_TRUE(endpoint_->LogEvent().error().Is(binding::kAlreadyClosed));
  EXPECT_EQ(endpoint_->GetLinkRssi(), 127);
  EXPECT_TRUE(endpoint_->Close().ok());
  EXPECT_EQ(device_->Endpoints().size(), 1u);  // it stays in its device's list
}

TEST_F(BLETest, CloseDoesNotWaitForARunningCommand) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // The hook holds the fake inside endpoint_dfu until released, so Close runs while a command is
  // in flight. The fake is freed only once that command returns.
  script_->on_call = [&](const std::string& name) {
    if (name != "endpoint_dfu") return;
    entered.set_value();
    released.wait();
  };
  auto running = std::async(std::launch::async, [&] { return endpoint_->Dfu({1}, {2}, std::chrono::seconds(270)); });
  entered.get_future().wait();
  ASSERT_TRUE(endpoint_->Close().ok());
  EXPECT_FALSE(script_->freed);
  release.set_value();
  EXPECT_TRUE(running.get().ok());
  EXPECT_TRUE(script_->freed);
  // Cleared so the hook, which refers to this test's locals, cannot run after they go out of
  // scope.
  script_->on_call = nullptr;
}

TEST_F(BLETest, FirmwarePackageFlagUnderConcurrentReaders) {
  auto reader = std::async(std::launch::async, [&] {
    int ready = 0;
    // The reader only has to run alongside the writer; its count is not checked, since the package
    // changes on every round.
    for (int i = 0; i < 1000; ++i) ready += endpoint_->GetOTAPackageAvailable()->IsReadyForUpdate();
    return ready;
  });
  for (int i = 0; i < 1000; ++i) {
    // Odd rounds set a file path and even rounds leave it empty, so the package alternates between
    // the two.
    endpoint_->SetOTAPackageAvailable({"hw", "1.0", i % 2 ? "/tmp/fw.bin" : "", "", "abc"});
  }
  reader.get();
  endpoint_->SetOTAPackageAvailable({});
  EXPECT_FALSE(endpoint_->GetOTAPackageAvailable()->IsReadyForUpdate());
}

TEST_F(BLETest, DeviceRefusesAHeldAddressAndAMissingAdapter) {
  // A second endpoint on an address that is already held is refused, and the list keeps one
  // endpoint.
  Error e = device_->NewEndpoint(4, kAddress, {}, cfg_, ep_cfg_);
  EXPECT_EQ(e.message(), "cannot acquire an exclusive access of aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(device_->Endpoints().size(), 1u);
  // With adapters refused by the fake, creating a device fails.
  lib_.refuse_adapters = true;
  EXPECT_FALSE(NewBLEDevice(1, {}).ok());
}

}  // namespace
}  // namespace tyvo::acquisition::ble
