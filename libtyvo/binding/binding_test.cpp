/*
 * Tests the binding against a scripted fake of the library rather than the real one. The fixture
 * opens adapter 0 with four connections and one endpoint at kAddress, then keeps the fake's
 * per-endpoint script. Each test sets fields on that script (replies, flags, records, codes) to
 * choose what the library returns, calls the binding, and reads LastCall() to see which arguments
 * the binding passed. TearDown destroys the endpoint and the adapter, then requires every
 * handed-out record to have been released once with the right function and no adapter or endpoint
 * to remain live.
 */
#include "libtyvo/binding/binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "libtyvo/binding/errors.h"
#include "libtyvo/binding/testing/fake_tyvo.h"

namespace tyvo::binding {
namespace {

using namespace std::chrono_literals;
using fake::FakeLibrary;

constexpr const char* kAddress = "aa:bb:cc:dd:ee:ff";

// Every test ends with each record the fake handed out released exactly once.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // lib_ is the object returned by FakeLibrary::Get(), so Reset must run before anything is
    // opened, or counts left by an earlier test would reach this test's TearDown checks.
    lib_.Reset();
    auto adapter = Adapter::NewAdapter(0, 4);
    ASSERT_TRUE(adapter.ok());
    adapter_ = std::move(adapter).value();
    auto endpoint = adapter_->NewEndpoint(kAddress);
    ASSERT_TRUE(endpoint.ok());
    endpoint_ = std::move(endpoint).value();
    // The fake endpoint is looked up after NewEndpoint opened it; later tests both steer it and
    // read its recorded calls through this pointer.
    script_ = lib_.Endpoint(kAddress);
  }
  void TearDown() override {
    // Destruction is what hands the handles back, so both objects go before the counters are read;
    // tests that already closed them early pass through here too.
    endpoint_.reset();
    adapter_.reset();
    EXPECT_EQ(lib_.Outstanding(), 0) << "records not released";
    EXPECT_EQ(lib_.WrongReleases(), 0) << "records released twice or with the wrong function";
    EXPECT_EQ(lib_.EndpointsLive(), 0);
    EXPECT_EQ(lib_.AdaptersLive(), 0);
  }
  // The most recent library call on this endpoint; tests use it to check timeout, key, set flag
  // and payload bytes.
  fake::Call LastCall() { return script_->Calls().back(); }

  FakeLibrary& lib_ = FakeLibrary::Get();
  std::unique_ptr<Adapter> adapter_;
  std::unique_ptr<Endpoint> endpoint_;
  std::shared_ptr<fake::FakeEndpoint> script_;
};

// Truncation, not rounding: 1500 µs gives 1 ms and 999 µs gives 0, while 270 s gives 270000.
TEST(TimeoutMillis, TruncatesTowardZero) {
  EXPECT_EQ(TimeoutMillis(1500us), 1u);
  EXPECT_EQ(TimeoutMillis(999us), 0u);
  EXPECT_EQ(TimeoutMillis(270s), 270000u);
}

TEST_F(BindingTest, StatusCodesBecomeErrorsOnEveryPath) {
  // The last status each operation maps; beyond it the missing record is an unexpected result.
  struct Op {
    const char* function;
    std::function<Error(Endpoint&)> run;
    std::uint8_t highest_mapped;
  };
  // highest_mapped differs per operation: the info, status and read paths map statuses up to 4,
  // while the Adxl362 and motion-detection configuration calls and SetWorkMode map up to 5.
  const Op ops[] = {
      {"endpoint_info", [](Endpoint& e) { return e.Info(1s).error(); }, 4},
      {"endpoint_status", [](Endpoint& e) { return e.Status(1s).error(); }, 4},
      {"endpoint_cfg", [](Endpoint& e) { return e.SetSampleFreq(100, 1s).error(); }, 4},
      {"endpoint_cfg", [](Endpoint& e) { return e.Clock(1s).error(); }, 4},
      {"endpoint_cfg", [](Endpoint& e) { return e.SetAdxl362Cfg({}, 1s).error(); }, 5},
      {"endpoint_cfg", [](Endpoint& e) { return e.GetMotionDetectionCfg(1s).error(); }, 5},
      {"endpoint_get_sample", [](Endpoint& e) { return e.Sample(0, false, 1s, false).error(); }, 4},
      {"endpoint_get_log_event", [](Endpoint& e) { return e.LogEvent(1s).error(); }, 4},
      {"endpoint_work_mode", [](Endpoint& e) { return e.WorkMode(1s).error(); }, 4},
      {"endpoint_work_mode", [](Endpoint& e) { return e.SetWorkMode(2, 1s).error(); }, 5},
      {"endpoint_get_prod_lifecycle", [](Endpoint& e) { return e.ProdLifeCycle(1s).error(); }, 4},
  };
  // Indexed by status code, so kinds[3] is kConnectionLost; slot 0 is never read because the
  // status loop starts at 1.
  const int kinds[] = {0, kNotReady, kTimeout, kConnectionLost, kBadParams, kNotSupported};
  for (const Op& op : ops) {
    for (std::uint8_t status = 1; status <= 5; ++status) {
      // A failing library call may still hand out a record; it must be released all the same.
      for (bool record : {false, true}) {
        script_->replies[op.function] = {status, record};
        Error error = op.run(*endpoint_);
        // With highest_mapped 4, status 3 expects kConnectionLost and status 5 expects
        // kUnexpectedResult.
        int want = status <= op.highest_mapped ? kinds[status] : kUnexpectedResult;
        // The error is not checked in that case, but the record's release is still counted by the
        // Outstanding check after the loop.
        if (status > op.highest_mapped && record) continue;  // a record with an unmapped status is read
        EXPECT_TRUE(error.Is(want)) << op.function << " status " << int(status) << ": " << error.message();
      }
    }
    // Drops this function's scripted reply before checking that no record is left unreleased.
    script_->replies.erase(op.function);
    EXPECT_EQ(lib_.Outstanding(), 0) << op.function;
  }
  EXPECT_EQ(NotReadyError().message(), "endpoint is not ready");
  EXPECT_EQ(TimeoutError().message(), "timeout");
  EXPECT_EQ(UnexpectedResultError().message(), "unexpected result");
}

TEST_F(BindingTest, FlagCommandsReportTheFlagOrTheMappedStatus) {
  using FlagOp = Result<bool> (Endpoint::*)(Duration);
  // All four flag commands go through the same checks: default reply true, a false flag gives
  // false, status 3 gives kConnectionLost, and status 5 gives a successful false instead of an
  // error.
  for (FlagOp op : {&Endpoint::DeleteAllSamples, &Endpoint::ChipErase, &Endpoint::Reboot, &Endpoint::SampleNow}) {
    script_->replies.clear();
    EXPECT_EQ(*(endpoint_.get()->*op)(2ms), true);
    script_->flag = false;
    EXPECT_EQ(*(endpoint_.get()->*op)(2ms), false);
    script_->flag = true;
    // Every flag function is scripted at once, so whichever command op names gets the status.
    for (const char* name :
         {"endpoint_delete_all_samples", "endpoint_chip_erase", "endpoint_reboot", "endpoint_sample_now"}) {
      script_->replies[name] = {3, false};
    }
    EXPECT_TRUE((endpoint_.get()->*op)(2ms).error().Is(kConnectionLost));
    for (const char* name :
         {"endpoint_delete_all_samples", "endpoint_chip_erase", "endpoint_reboot", "endpoint_sample_now"}) {
      script_->replies[name] = {5, false};
    }
    auto unmapped = (endpoint_.get()->*op)(2ms);
    ASSERT_TRUE(unmapped.ok());
    EXPECT_FALSE(*unmapped);
  }
}

TEST_F(BindingTest, InfoIsCopiedFieldByField) {
  // The fake's record order differs from the result's: driver version comes fourth, before the
  // three revision strings, so the test checks each field was copied to the right member.
  script_->info = {{0x01, 0x02}, "EP-1", "tyvo", "02.01.2001", "main", "tyvo_ep2", "1.4.0", {{0, 1, 1}, {4, 2, 0}}};
  auto info = endpoint_->Info(1500us);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->UUID, (Bytes{1, 2}));
  EXPECT_EQ(info->Name, "EP-1");
  EXPECT_EQ(info->EndpointType, "tyvo");
  EXPECT_EQ(info->Revision, (EndpointRevision{"main", "tyvo_ep2", "1.4.0"}));
  EXPECT_EQ(info->Sensors, (std::vector<EndpointSensor>{{0, 1, 1}, {4, 2, 0}}));
  EXPECT_EQ(info->DriverVersion, "02.01.2001");
  // 1500 µs reaches the library as 1 ms.
  EXPECT_EQ(LastCall().timeout_ms, 1u);

  // An empty record still succeeds, giving empty sensor and UUID vectors.
  script_->info = {};
  info = endpoint_->Info(1s);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->Sensors.empty());
  EXPECT_TRUE(info->UUID.empty());
}

TEST_F(BindingTest, StatusUptimeIsSeconds) {
  // The record's uptime count of 90 becomes a Duration of 90 seconds.
  script_->status = {3300, 90, -5};
  auto status = endpoint_->Status(1s);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->BatteryMv, 3300u);
  EXPECT_EQ(status->Uptime, 90s);
  EXPECT_EQ(status->Temperature, -5);
}

TEST_F(BindingTest, ConfigurationWritesAndReadsBack) {
  auto duration = endpoint_->SetSampleDuration(4s, 1s);
  ASSERT_TRUE(duration.ok());
  EXPECT_EQ(*duration, 4s);
  fake::Call call = LastCall();
  EXPECT_EQ(call.key, CFG_KEY_SAMPLE_DURATION);
  EXPECT_TRUE(call.set);
  // Four seconds is laid out as two little-endian bytes, low byte first.
  EXPECT_EQ(call.data, (Bytes{0x04, 0x00}));

  ASSERT_TRUE(endpoint_->SetS2SDuration(24h, 1s).ok());
  EXPECT_EQ(LastCall().data, (Bytes{0xFF, 0xFF}));  // saturated, not wrapped to 20864 s

  // A one-byte read result is taken as the frequency 5; reads pass set as false and no data.
  script_->cfg_result = {0x05};
  auto freq = endpoint_->SampleFreq(1s);
  ASSERT_TRUE(freq.ok());
  EXPECT_EQ(*freq, 5);
  EXPECT_FALSE(LastCall().set);
  EXPECT_TRUE(LastCall().data.empty());

  script_->cfg_status = 0;  // the record says it holds no value
  EXPECT_TRUE(endpoint_->SampleFreq(1s).error().Is(kUnexpectedResult));
  script_->cfg_status = 1;

  script_->cfg_result = {1, 2, 3};  // shorter than the four ADXL362 bytes
  EXPECT_TRUE(endpoint_->GetAdxl362Cfg(1s).error().Is(kUnexpectedResult));
  script_->cfg_result.clear();

  MotionDetectionCfg motion{80, 0, 20, 400, 0, 4000, 10, 0, 0};
  auto back = endpoint_->SetMotionDetectionCfg(motion, 1s);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, motion);
  // The motion-detection layout is 17 bytes long.
  EXPECT_EQ(LastCall().data.size(), 17u);

  // A whole-second time survives the clock layout both ways.
  Timestamp clock = Timestamp::FromUnix(1546300800);
  auto set_clock = endpoint_->SetClock(clock, 1s);
  ASSERT_TRUE(set_clock.ok());
  EXPECT_EQ(set_clock->Unix(), 1546300800);
}

TEST_F(BindingTest, SampleConversion) {
  struct Case {
    float celsius;
    std::uint16_t whole;
  };
  // Celsius is truncated toward zero and kept as an unsigned 16-bit value: -1.5 becomes -1, stored
  // as 65535, and -40 becomes 65536 - 40 = 65496.
  for (Case c : {Case{23.9f, 23}, Case{-1.5f, 65535}, Case{0.4f, 0}, Case{-40.0f, 65496}}) {
    script_->sample = {1700000000123456789u, 2, 20833.0f, c.celsius, true, false, 2, {9, 8, 7}};
    auto sample = endpoint_->Sample(2, true, 3s, true);
    ASSERT_TRUE(sample.ok());
    EXPECT_EQ(sample->Temperature, c.whole) << c.celsius;
    EXPECT_EQ(sample->Time.Unix(), 1700000000);
    EXPECT_EQ(sample->Time.Nanosecond(), 123456789);
    EXPECT_EQ(sample->Sensor, 2);
    EXPECT_EQ(sample->Freq, 20833.0f);
    EXPECT_TRUE(sample->Overflow);
    EXPECT_EQ(sample->Status, 2);
    EXPECT_EQ(sample->Data, (Bytes{9, 8, 7}));
  }
  // The last call was Sample(2, true, 3s, true): the sensor travels in key, newest in set, and 3 s
  // as 3000 ms.
  fake::Call call = LastCall();
  EXPECT_EQ(call.key, 2);
  EXPECT_TRUE(call.set);
  EXPECT_TRUE(call.compression);
  EXPECT_EQ(call.timeout_ms, 3000u);

  script_->sample.data.clear();
  // A sample with no data is a zero sample, not an error.
  EXPECT_TRUE(endpoint_->Sample(2, false, 1s, false)->IsZero());
}

TEST_F(BindingTest, DeleteSampleHandsBackTheSampleTime) {
  script_->sample.timestamp = 1700000000123456789u;
  auto sample = endpoint_->Sample(1, false, 1s, false);
  ASSERT_TRUE(sample.ok());
  ASSERT_TRUE(endpoint_->DeleteSample(1, sample->Time, 1s).ok());
  // Deleting passes the sample's time back as the same nanosecond count the fake handed out.
  EXPECT_EQ(LastCall().value, 1700000000123456789u);
  EXPECT_EQ(LastCall().key, 1);
}

TEST_F(BindingTest, LogEvent) {
  // Flag bits 0b11 set both Overflow and IsLast; the count 1000 becomes 1,000,000 ns, still within
  // Unix second 0.
  script_->log_event = {7, 1000, 0b11, {1, 2}, 0, 0};
  auto event = endpoint_->LogEvent(1s);
  ASSERT_TRUE(event.ok());
  EXPECT_EQ(event->EventID, 7);
  // The endpoint's millisecond count is taken times 1000 as nanoseconds.
  EXPECT_EQ(event->TimeStamp.Unix(), 0);
  EXPECT_EQ(event->TimeStamp.Nanosecond(), 1000000);
  EXPECT_TRUE(event->Overflow);
  EXPECT_TRUE(event->IsLast);
  EXPECT_EQ(event->Data, (Bytes{1, 2}));

  // A nonzero command error in the record turns an otherwise full event into an unexpected result.
  script_->log_event.cmd_error = 1;
  EXPECT_TRUE(endpoint_->LogEvent(1s).error().Is(kUnexpectedResult));
  script_->log_event = {1, 0, 0, {}, 0, 4};  // the record's own status comes in the status byte
  EXPECT_TRUE(endpoint_->LogEvent(1s).error().Is(kBadParams));
}

TEST_F(BindingTest, SleepCodes) {
  struct Case {
    std::uint8_t code;
    int kind;  // 0: no error
  };
  // Sleep and SleepNow map codes alike: 0 is success, 1, 4 and 5 become their errors, and an
  // unknown code 9 is also no error.
  for (Case c : {Case{0, 0}, Case{1, kNotReady}, Case{4, kBadParams}, Case{5, kNotSupported}, Case{9, 0}}) {
    script_->code = c.code;
    Error sleep = endpoint_->Sleep(10s, 1s);
    Error now = endpoint_->SleepNow(10s, 1s);
    EXPECT_EQ(sleep.ok(), c.kind == 0) << int(c.code);
    EXPECT_EQ(now.kind(), sleep.kind());
    if (c.kind != 0) {
      EXPECT_TRUE(sleep.Is(c.kind)) << int(c.code);
    }
  }
  script_->code = 0;
  // 86400 seconds does not fit the 16-bit field and is saturated to 65535.
  ASSERT_TRUE(endpoint_->Sleep(24h, 1s).ok());
  EXPECT_EQ(LastCall().value, 65535u);
  EXPECT_EQ(LastCall().name, "endpoint_sleep");
}

TEST_F(BindingTest, ProductLifeCycle) {
  // Here code 5 is not mapped and becomes kUnexpectedResult, while code 2 becomes kTimeout.
  for (auto [code, kind] : {std::pair{0, 0}, {2, int(kTimeout)}, {5, int(kUnexpectedResult)}}) {
    script_->code = static_cast<std::uint8_t>(code);
    Error e = endpoint_->SetProdLifeCycle(3, 1s);
    EXPECT_EQ(e.kind(), kind) << code;
  }
  // The pair is the stage and whether the library gave one; without a stage the read is an
  // unexpected result.
  script_->prod_lifecycle = {4, true};
  EXPECT_EQ(*endpoint_->ProdLifeCycle(1s), 4);
  script_->prod_lifecycle = {4, false};
  EXPECT_TRUE(endpoint_->ProdLifeCycle(1s).error().Is(kUnexpectedResult));
}

TEST_F(BindingTest, DfuPassesCopiesOfBothBuffers) {
  auto ok = endpoint_->Dfu({1, 2, 3}, {0xAA}, 270s);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(*ok);
  EXPECT_EQ(LastCall().data, (Bytes{1, 2, 3}));
  EXPECT_EQ(LastCall().digest, (Bytes{0xAA}));
}

TEST_F(BindingTest, TrapReasonAndPlainCalls) {
  // With no trap report scripted the binding returns kNotReady.
  EXPECT_TRUE(endpoint_->TrapReason().error().Is(kNotReady));
  script_->trap = ::TrapReason{1, 0, 1, 2};
  auto trap = endpoint_->TrapReason();
  ASSERT_TRUE(trap.ok());
  EXPECT_EQ(trap->MachineOn, 1);
  EXPECT_EQ(trap->LogEventsReady, 2);
  script_->stats = {1, 2, 3, 4};
  EXPECT_EQ(endpoint_->Stats(), (Stats{1, 2, 3, 4}));
  EXPECT_EQ(endpoint_->Rssi(), -60);
  EXPECT_TRUE(endpoint_->IsReady());
  EXPECT_EQ(endpoint_->Address(), kAddress);
  EXPECT_EQ(adapter_->ID(), 0);
}

// Close frees the handle at once; afterwards every call returns its neutral value or
// kAlreadyClosed, and the call count shows the library is not reached.
TEST_F(BindingTest, ClosedEndpointGivesNeutralValuesWithoutCallingTheLibrary) {
  endpoint_->Close();
  EXPECT_TRUE(script_->freed);
  std::size_t calls = script_->Calls().size();
  EXPECT_EQ(endpoint_->Rssi(), 127);
  EXPECT_FALSE(endpoint_->IsReady());
  EXPECT_EQ(endpoint_->Stats(), Stats{});
  EXPECT_FALSE(endpoint_->Disconnect());
  EXPECT_TRUE(endpoint_->Info(1s).error().Is(kAlreadyClosed));
  EXPECT_TRUE(endpoint_->Sleep(1s, 1s).Is(kAlreadyClosed));
  EXPECT_TRUE(endpoint_->TrapReason().error().Is(kAlreadyClosed));
  EXPECT_EQ(AlreadyClosedError().message(), "already closed");
  endpoint_->Close();  // nothing more is freed
  EXPECT_EQ(script_->Calls().size(), calls);
}

TEST_F(BindingTest, CloseDuringACommandFreesWhenTheCommandLeaves) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // The hook holds endpoint_dfu inside the library until release is set, and entered tells the
  // test the call is in flight.
  script_->on_call = [&](const std::string& name) {
    if (name != "endpoint_dfu") return;
    entered.set_value();
    released.wait();
  };
  auto running = std::async(std::launch::async, [&] { return endpoint_->Dfu({1}, {2}, 270s); });
  entered.get_future().wait();
  endpoint_->Close();  // returns at once, frees nothing under the running call
  // The handle is still held by the running Dfu call, so Close left it unfreed.
  EXPECT_FALSE(script_->freed);
  EXPECT_TRUE(endpoint_->Status(1s).error().Is(kAlreadyClosed));
  release.set_value();
  EXPECT_TRUE(running.get().ok());
  // The Dfu call was the last to leave, so it released the handle.
  EXPECT_TRUE(script_->freed);
  // The hook refers to promises local to this test and must not outlive it.
  script_->on_call = nullptr;
}

TEST_F(BindingTest, AdapterOutlivesItsEndpoints) {
  // A second Close is harmless, and ID reads 0 afterwards.
  adapter_->Close();
  adapter_->Close();
  EXPECT_EQ(adapter_->ID(), 0);
  EXPECT_EQ(lib_.AdaptersLive(), 1);  // the open endpoint still needs it
  // A closed adapter refuses new endpoints even though its library adapter is still live.
  EXPECT_FALSE(adapter_->NewEndpoint("11:22:33:44:55:66").ok());
  // Closing the last endpoint releases the adapter it kept alive.
  endpoint_->Close();
  EXPECT_EQ(lib_.AdaptersLive(), 0);
}

TEST_F(BindingTest, RefusedAddressAndMissingAdapter) {
  auto second = adapter_->NewEndpoint(kAddress);  // the first handle holds the address lock
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "cannot acquire an exclusive access of aa:bb:cc:dd:ee:ff");
  // The fake then gives no adapter, and the error names the requested hci index.
  lib_.refuse_adapters = true;
  auto none = Adapter::NewAdapter(3, 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "cannot open the Bluetooth adapter hci3");
}

TEST_F(BindingTest, InitLogger) {
  InitLogger();
  // The fake records that the library's logger set-up was called.
  EXPECT_TRUE(lib_.logger_initialised);
}

}  // namespace
}  // namespace tyvo::binding
