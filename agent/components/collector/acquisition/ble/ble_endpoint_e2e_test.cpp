// The BLE endpoint end to end: the binding over the real library, which talks to a simulated
// BlueZ on a private bus with a simulated endpoint behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "agent/components/collector/acquisition/ble/ble_device.h"
#include "agent/components/collector/acquisition/common/errors.h"
#include "agent/config/store.h"
#include "libtyvo/binding/errors.h"
#include "libtyvo/binding/layouts.h"
#include "libtyvo/src/testing/ffi_world.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::acquisition::ble {
namespace {

// The initialiser runs once as the test binary loads, before any test builds its world.
const auto* const bus_environment = testing::install_private_system_bus();

namespace sim = testing::sim;
using ffi_test::eventually;
using ffi_test::kAddress;
using ffi_test::kPatience;
using ffi_test::wave;

constexpr std::int64_t kSampleTime = 1700000000000000000;  // nanoseconds since 1970

// Low byte first: Le16(20833) gives {97, 81} and Le16(65535) gives {255, 255}.
sim::Bytes Le16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// Each test builds a fresh simulated world, one device on adapter 0 and one endpoint numbered 7,
// and tears them down in TearDown.
class BLEEndToEnd : public ::testing::Test {
 protected:
  // The world with `state` behind the address, and a device with one endpoint for it. The
  // endpoint connects on its own unless the test holds the connection back first.
  void Open(sim::EndpointState state = {}, std::chrono::milliseconds ctrl_timeout = std::chrono::seconds(10)) {
    // The world is told not to open an adapter, so NewBLEDevice below opens adapter 0 itself.
    ffi_test::WorldOptions options;
    options.state = std::move(state);
    options.open_adapter = false;
    world_ = std::make_unique<ffi_test::World>(std::move(options));
    // The fault is set before the device exists, so even the endpoint's first connection attempt
    // fails.
    if (hold_connection_) {
      world_->bluez.set_fault("ConnectDevice", testing::Fault::error("org.bluez.Error.Failed", "Page Timeout"));
    }
    cfg_ = InitEndpointConfig(config::Config(store_, "", config::UnmarshalDefault::kRegister));
    // Fields in order: control time-out, a 30-second sample time-out, at most 2 links at once, and
    // the readiness poll interval.
    auto device = NewBLEDevice(0, BLEDeviceCfg{ctrl_timeout, std::chrono::seconds(30), 2, ready_poll_});
    ASSERT_TRUE(device.ok()) << device.error().message();
    device_ = std::move(device).value();
    ASSERT_TRUE(device_->NewEndpoint(7, kAddress, {"line-2"}, cfg_, ep_cfg_).ok());
    endpoint_ = device_->Endpoints().front();
  }

  void OpenReady(sim::EndpointState state = {}, std::chrono::milliseconds ctrl_timeout = std::chrono::seconds(10)) {
    Open(std::move(state), ctrl_timeout);
    ASSERT_TRUE(eventually([&] { return endpoint_->IsReady(); }));
  }

  // The endpoint and device are closed and released before the world goes, so the library finishes
  // with the simulated bus and endpoint still present.
  void TearDown() override {
    endpoint_.reset();
    if (device_) device_->Close();
    device_.reset();
    world_.reset();
  }

  sim::EndpointState Sim() { return world_->sim->state(); }

  bool hold_connection_ = false;
  // A 5 ms poll lets readiness changes reach the queues quickly; one test sets a second instead.
  Duration ready_poll_ = std::chrono::milliseconds(5);
  std::shared_ptr<config::Store> store_ = std::make_shared<config::Store>();
  EndpointCfg cfg_;
  PerEpCFG ep_cfg_;
  std::unique_ptr<ffi_test::World> world_;
  std::shared_ptr<BLEDevice> device_;
  std::shared_ptr<Endpoint> endpoint_;
};

// CommandsCompletedCount ends at 2: UpdateInfo and Status each count once, and the metrics and
// readiness calls count nothing.
TEST_F(BLEEndToEnd, IdentityAndStatusAsTheAgentSeesThem) {
  OpenReady();
  // No identity before the first read.
  EXPECT_TRUE(endpoint_->Info().error().Is(kEndpointNotReady));
  ASSERT_TRUE(endpoint_->UpdateInfo().ok());

  Result<EndpointInfo> info = endpoint_->Info();
  ASSERT_TRUE(info.ok());
  const sim::Bytes uuid = Sim().uuid;
  EXPECT_EQ(info->UUID, std::string(uuid.begin(), uuid.end()));
  EXPECT_EQ(info->Name, "SIM-EP");
  EXPECT_EQ(info->Type, "vibration");
  EXPECT_EQ(info->Revisions, (std::vector<Revision>{{"ebbo the king", "sarn_beta", "01.02.00.10"}}));
  EXPECT_EQ(info->Sensors, (std::vector<SensorInfo>{{0, kSensorVibration, SensorAxis{0}},
                                                    {1, kSensorVibration, SensorAxis{1}},
                                                    {2, kSensorVibration, SensorAxis{2}},
                                                    {3, kSensorTemp, SensorAxis{0}}}));
  EXPECT_EQ(info->DriverVersion, DRIVER_VERSION);

  Result<EndpointStatus> status = endpoint_->Status();
  ASSERT_TRUE(status.ok()) << status.error().message();
  // The simulated endpoint's temperature fills all three temperature fields.
  EXPECT_EQ(*status, (EndpointStatus{3012, -7, -7, -7, std::chrono::hours(1)}));

  EndpointMetrics metrics = endpoint_->Metrics();
  // The ID is the address uppercased by the endpoint's constructor.
  EXPECT_EQ(metrics.ID, "C0:FF:EE:00:00:31");
  EXPECT_TRUE(metrics.IsReady);
  EXPECT_EQ(metrics.Name, "SIM-EP");
  EXPECT_EQ(metrics.CommandsCompletedCount, 2u);
  EXPECT_EQ(metrics.Sensors.size(), 4u);
  // The link's byte counts reach the endpoint's statistics through the connection thread's loop,
  // a moment after the replies themselves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (endpoint_->Metrics().NodeTotalReceivedBytes == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(endpoint_->Metrics().NodeTotalReceivedBytes, 0u);
  // The simulator found no protocol rule broken by any request.
  EXPECT_TRUE(world_->sim->violations().empty());
}

TEST_F(BLEEndToEnd, ConfigurationIsWrittenInOrderAndTheEndpointKeepsIt) {
  // Defaults first, then the fields the test checks are overridden.
  ep_cfg_.DefaultDeviceConfig();
  ep_cfg_.Adxl362 = {3, 2, 1, 1};
  ep_cfg_.WorkMode = WORK_MODE_ON_DEMAND;
  // A one-day interval does not fit the endpoint's 16-bit seconds: it is written as the largest.
  ep_cfg_.Sampling = {std::chrono::hours(24), 20833, std::chrono::seconds(4)};
  OpenReady();

  Result<EndpointConfigInstance> report = endpoint_->ApplyConfiguration();
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ(report->EndpointID, "C0:FF:EE:00:00:31");
  // Each instance pairs the configured value with the value read back from the endpoint.
  EXPECT_EQ(report->SamplingFrequency, (Uint16ConfigInstance{20833, 20833}));
  EXPECT_EQ(report->SampleDuration, (DurationConfigInstance{std::chrono::seconds(4), std::chrono::seconds(4)}));
  EXPECT_EQ(report->SamplingInterval,
            (DurationConfigInstance{std::chrono::seconds(65535), std::chrono::seconds(65535)}));
  EXPECT_EQ(report->MotionDetectionCfg, (MotionDetectionCfgInstance{ep_cfg_.MotionDetection, ep_cfg_.MotionDetection}));
  EXPECT_EQ(report->Adxl362Cfg, (Adxl362CfgInstance{ep_cfg_.Adxl362, ep_cfg_.Adxl362}));
  EXPECT_EQ(report->SampleSensorsCfg, (SampleSensorsCfgInstance{ep_cfg_.SampleSensors, ep_cfg_.SampleSensors}));
  EXPECT_EQ(report->WorkMode, (WorkModeInstance{WORK_MODE_ON_DEMAND, WORK_MODE_ON_DEMAND}));
  // The default clock of 0 is the time of writing (read again for the report).
  EXPECT_NEAR(static_cast<double>(report->Clock.Configured.Unix()), static_cast<double>(Timestamp::Now().Unix()), 5);

  std::vector<std::uint16_t> written;
  // Every set request's attribute is kept in arrival order; a request without an attribute would
  // record 0.
  for (const sim::Request& r : world_->sim->requests()) {
    if (r.message.opcode == sim::op::kSet) written.push_back(r.message.attribute.value_or(0));
  }
  // Work mode is written last, after all other settings.
  EXPECT_EQ(written, (std::vector<std::uint16_t>{sim::attr::kFreq, sim::attr::kDuration, sim::attr::kS2s,
                                                 sim::attr::kClock, sim::attr::kMotionDetection, sim::attr::kAdxl362,
                                                 sim::attr::kSampleSensors, sim::attr::kWorkMode}));
  sim::EndpointState kept = Sim();
  // The endpoint keeps 16-bit values low byte first.
  EXPECT_EQ(kept.settings[sim::attr::kFreq], Le16(20833));
  EXPECT_EQ(kept.settings[sim::attr::kDuration], Le16(4));
  EXPECT_EQ(kept.settings[sim::attr::kS2s], Le16(65535));
  EXPECT_EQ(kept.settings[sim::attr::kAdxl362], (sim::Bytes{3, 2, 1, 1}));
  EXPECT_EQ(kept.settings[sim::attr::kMotionDetection].size(), 17u);
  // The clock the report calls actual equals what the endpoint stored.
  EXPECT_EQ(binding::ReadTime(kept.settings[sim::attr::kClock]), report->Clock.Actual);
  EXPECT_EQ(kept.work_mode, WORK_MODE_ON_DEMAND);
}

TEST_F(BLEEndToEnd, AnEndpointWithoutMotionDetectionSkipsThoseSettings) {
  ep_cfg_.DefaultDeviceConfig();
  ep_cfg_.WorkMode = 2;  // motion detection
  ep_cfg_.Sampling = {std::chrono::hours(1), 3200, std::chrono::seconds(2)};
  sim::EndpointState state;
  // A zero feature word makes this simulated endpoint one without motion detection.
  state.trap.feature_word = 0;
  OpenReady(state);

  Result<EndpointConfigInstance> report = endpoint_->ApplyConfiguration();
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ(report->SamplingFrequency.Actual, 3200);
  EXPECT_EQ(report->MotionDetectionCfg, MotionDetectionCfgInstance{});
  EXPECT_EQ(report->Adxl362Cfg, Adxl362CfgInstance{});
  EXPECT_EQ(report->SampleSensorsCfg, SampleSensorsCfgInstance{});
  // Configured 2, while the endpoint keeps 0, since it lacks the requested mode.
  EXPECT_EQ(report->WorkMode, (WorkModeInstance{2, 0}));
  EXPECT_EQ(Sim().work_mode, 0);
  EXPECT_TRUE(endpoint_->IsReady());
}

TEST_F(BLEEndToEnd, DownloadsSamplesPlainAndCompressedThenRemovesOne) {
  sim::EndpointState state;
  // Sensors 1 and 2 each get one sample in slot 0 with the same timestamp and data.
  for (unsigned sensor : {1u, 2u}) {
    sim::StoredSample stored;
    stored.timestamp = kSampleTime;
    stored.data = wave(20000);
    stored.temperature = 31;
    state.samples[sensor][0] = stored;
  }
  OpenReady(state);
  ASSERT_TRUE(endpoint_->UpdateInfo().ok());

  struct Case {
    int sensor;
    bool compression;
  };
  std::map<bool, std::size_t> carried;  // bytes the endpoint sent, by compression
  for (const Case c : {Case{1, false}, Case{2, true}}) {
    const std::size_t before = world_->sim->bytes_to_node();
    auto [sample, error] = endpoint_->Sample(c.sensor, 1, c.compression);
    carried[c.compression] = world_->sim->bytes_to_node() - before;
    ASSERT_TRUE(error.ok()) << error.message();
    EXPECT_EQ(sample.Sensor, c.sensor);
    EXPECT_EQ(sample.Type, kSensorVibration);
    EXPECT_EQ(sample.Time, binding::TimeFromUnixNanos(kSampleTime));
    EXPECT_EQ(sample.Freq, 3200.0f);
    EXPECT_EQ(sample.Temperature, 31.0f);
    EXPECT_TRUE(sample.Data == wave(20000)) << "sensor " << c.sensor;
  }
  // The compressed download must carry less than half the bytes of the plain one.
  EXPECT_LT(carried[true], carried[false] / 2);

  const Timestamp taken = binding::TimeFromUnixNanos(kSampleTime);
  // Sensors[1] is sensor 1, because Metrics lists sensors in the cached info's order 0 to 3.
  EXPECT_EQ(endpoint_->Metrics().Sensors[1].LastSample, taken);
  ASSERT_TRUE(endpoint_->RemoveSample(1, taken).ok());
  EXPECT_FALSE(Sim().samples[1][0].has_value());
  EXPECT_TRUE(Sim().samples[2][0].has_value());
  // The emptied slot reads as no sample; an unknown sensor is refused before the link is used.
  EXPECT_TRUE(endpoint_->Sample(1, 1, false).error.Is(kNoSample));
  EXPECT_TRUE(endpoint_->Sample(9, 1, false).error.Is(kNoSuchSensor));

  // Five completed commands: UpdateInfo, two downloads, the removal, and the empty read of sensor
  // 1, which the library completes before the endpoint turns the empty data into NoSample. Sensor
  // 9 never reaches the link.
  EXPECT_EQ(endpoint_->Metrics().CommandsCompletedCount, 5u);
  EXPECT_TRUE(world_->sim->violations().empty());
}

TEST_F(BLEEndToEnd, ReadinessFollowsTheConnection) {
  hold_connection_ = true;
  Open();
  ReadyQueue queue = endpoint_->ReadyChan();
  // Waiting for the first refused connection makes sure the endpoint has tried and failed before
  // readiness is checked.
  ASSERT_TRUE(world_->bluez.wait_for_calls("ConnectDevice", 1, kPatience));
  EXPECT_FALSE(endpoint_->IsReady());
  // Status is refused by the endpoint's own readiness check, while UpdateInfo has none and gets
  // the library's kNotReady.
  EXPECT_TRUE(endpoint_->Status().error().Is(kEndpointNotReady));
  EXPECT_TRUE(endpoint_->UpdateInfo().Is(binding::kNotReady));

  // With the fault gone, the next connection succeeds and the queue reports the endpoint ready.
  world_->bluez.clear_faults();
  auto became = queue->ReceiveFor(kPatience);
  ASSERT_TRUE(became);
  EXPECT_TRUE(*became.value);
  EXPECT_TRUE(endpoint_->IsReady());
  EXPECT_TRUE(endpoint_->UpdateInfo().ok());
}

TEST_F(BLEEndToEnd, AnUnansweredCommandTimesOutAndTheEndpointComesBackWithTheNextLink) {
  // A 200 ms control time-out keeps the withheld reply's wait short.
  OpenReady({}, std::chrono::milliseconds(200));
  sim::Faults faults;
  faults.notification_size = 244;
  faults.withheld_replies = 1;
  world_->sim->set_faults(faults);
  // Out of reach once its link is gone, until the faults are cleared.
  world_->bluez.set_fault("ConnectDevice", testing::Fault::error("org.bluez.Error.Failed", "Page Timeout"));

  EXPECT_TRUE(endpoint_->Status().error().Is(binding::kTimeout));
  EXPECT_EQ(endpoint_->Metrics().TimeoutCount, 1u);
  // The time-out cost the link the library's engine: the endpoint let the link go, to connect anew.
  EXPECT_EQ(world_->bluez.count_calls("Disconnect"), 1u);
  EXPECT_FALSE(endpoint_->IsReady());
  EXPECT_TRUE(endpoint_->Status().error().Is(kEndpointNotReady));

  // The queue is taken after the drop, so its first value is the endpoint's return.
  ReadyQueue queue = endpoint_->ReadyChan();
  world_->bluez.clear_faults();
  auto became = queue->ReceiveFor(kPatience);
  ASSERT_TRUE(became);
  EXPECT_TRUE(*became.value);
  Result<EndpointStatus> status = endpoint_->Status();
  EXPECT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->BatteryVoltage, 3012u);
}

TEST_F(BLEEndToEnd, AnEndpointWhoseSleepFailsComesBackToItsReaders) {
  // Readiness looked at once a second, as in production: the endpoint is back sooner than that.
  ready_poll_ = std::chrono::seconds(1);
  OpenReady({}, std::chrono::seconds(1));
  struct Case {
    const char* what;
    sim::Faults faults;
    int kind;
  };
  sim::Faults unanswered;
  unanswered.notification_size = 244;
  unanswered.withheld_replies = 1;
  // Same notification size, but every reply is given and the link drops after one request, which
  // yields kConnectionLost instead of a time-out.
  sim::Faults lost = unanswered;
  lost.withheld_replies = 0;
  lost.drop_link_after_requests = 1;
  // One queue serves both cases, so each failed sleep must produce exactly one false and one true;
  // an extra pair would be read by the next case.
  ReadyQueue queue = endpoint_->ReadyChan();
  for (const Case& c :
       {Case{"unanswered", unanswered, binding::kTimeout}, Case{"link lost", lost, binding::kConnectionLost}}) {
    SCOPED_TRACE(c.what);
    world_->sim->set_faults(c.faults);
    Error slept = endpoint_->SleepWithDuration(std::chrono::minutes(1));
    EXPECT_TRUE(slept.Is(c.kind)) << slept.message();
    auto went = queue->ReceiveFor(kPatience);
    ASSERT_TRUE(went);
    EXPECT_FALSE(*went.value);
    auto back = queue->ReceiveFor(kPatience);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back.value);
    // A working Status shows the endpoint answers again before the next case sets its faults.
    Result<EndpointStatus> status = endpoint_->Status();
    EXPECT_TRUE(status.ok()) << status.error().message();
  }
}

}  // namespace
}  // namespace tyvo::acquisition::ble
