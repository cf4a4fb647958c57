/*
 * Tests the filesystem endpoint against a temporary endpoint folder. SetUp sends log output into a
 * string, writes the settings and the sample files, and makes a folder that is no sensor. Start
 * builds the endpoint on a clock of its own, and StartReady then waits until it is ready. The
 * waits are polls of 1 ms with a bounded count rather than fixed sleeps, so a slow machine only
 * takes longer. TearDown closes the endpoint before the fixture's folder and log go away, and
 * sends the log back to stderr.
 */
#include "agent/components/collector/acquisition/fs/fs_endpoint.h"

#include <gtest/gtest.h>

#include <mutex>

#include "agent/components/collector/acquisition/common/errors.h"
#include "agent/components/collector/acquisition/fs/fs_device.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::acquisition::fs {
namespace {

// A 20 ms start delay keeps StartReady short, and a move every 5 ms soon spreads the temperature
// to both sides of its base.
constexpr FSOptions kFast{.StartDelay = 20ms, .TemperatureInterval = 5ms};

// An endpoint folder: sensor 0 (vibration, vertical) scheduled, sensor 1 (temp) without a
// schedule entry, and a folder that is no sensor.
class FsEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The endpoint's tasks may log from their own threads while a test calls Log(), so both sides
    // take log_mu_.
    logging::LogCore::Standard().SetOutput([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += line;
    });
    folder_.Write("cfg.toml", settings_);
    folder_.Write("0_vibration_vertical/a.bin", "vibration-a");
    folder_.Write("0_vibration_vertical/b.bin", "vibration-b");
    folder_.Write("1_temp/t.bin", "temperature");
    folder_.Folder("2_speed");
  }
  void TearDown() override {
    // Closing here stops the endpoint's timed work before folder_ and log_ are destroyed; tests
    // that already closed it rely on a second Close doing nothing.
    if (endpoint_) endpoint_->Close();
    // Without this reset, later output would go to a lambda holding a destroyed fixture.
    logging::LogCore::Standard().SetOutput([](std::string_view line) { fputs(std::string(line).c_str(), stderr); });
  }

  void Start(FSOptions options = kFast) {
    // Endpoint number 4 on device 1; no clock is passed, so the endpoint runs one of its own.
    auto endpoint = FilesystemEndpoint::New(4, 1, folder_.string(), options);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
    endpoint_ = std::move(endpoint).value();
  }
  void StartReady() {
    Start();
    // At most 5000 polls of 1 ms, about 5 s, against the 20 ms start delay of kFast.
    for (int i = 0; i < 5000 && !endpoint_->IsReady(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(endpoint_->IsReady());
  }
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  // Only sensor 0 has a cron entry, and it is an hour away, so nothing is queued on its own during
  // a test; sensor 1 has none, which the first test finds logged.
  std::string settings_ = R"(
ctrl_cmd_duration = "2ms"
sample_cmd_duration = "3ms"
datagram_overhead_bytes = 10
sleep_duration = "60ms"
battery_voltage = 3600
temp = 20
[[revisions]]
name = "emulated"
hw_revision = "tyvo_ep2"
[sensors.0]
cron = "@every 1h"
freq = 20833
)";
  tyvo::testing::TempFolder folder_;
  std::shared_ptr<FilesystemEndpoint> endpoint_;
  std::mutex log_mu_;
  std::string log_;
};

TEST_F(FsEndpointTest, NotReadyForTheFirstMoments) {
  // With an hour of start delay, the endpoint stays unready for the whole test.
  Start(FSOptions{.StartDelay = 1h, .TemperatureInterval = 5ms});
  EXPECT_FALSE(endpoint_->IsReady());
  EXPECT_TRUE(endpoint_->Info().error().Is(kEndpointNotReady));
  EXPECT_TRUE(endpoint_->Sample(0, 0, false).error.Is(kEndpointNotReady));
  EXPECT_TRUE(endpoint_->Status().error().Is(kEndpointNotReady));
  EXPECT_EQ(endpoint_->Info().error().message(), "endpoint " + folder_.string() + " is not ready");
  EXPECT_NE(Log().find("started filesystem endpoint " + folder_.string()), std::string::npos);
  EXPECT_NE(Log().find("sensor 1 has no next sampling time"), std::string::npos);
}

// Info runs twice so that the link counters below add up over two commands.
TEST_F(FsEndpointTest, InfoAndCounters) {
  StartReady();
  for (int i = 0; i < 2; ++i) {
    Result<EndpointInfo> info = endpoint_->Info();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->UUID, folder_.string());
    EXPECT_EQ(info->Name, "CorvFsEndpoint");
    EXPECT_EQ(info->Revisions, (std::vector<Revision>{{"emulated", "tyvo_ep2", ""}}));
    EXPECT_EQ(info->Sensors, (std::vector<SensorInfo>{{0, kSensorVibration, SensorAxis{1}}, {1, kSensorTemp, {}}}));
  }
  EndpointMetrics m = endpoint_->Metrics();
  // Each Info moves a 66-byte answer, its 56 bytes plus the settings' 10 overhead bytes, while
  // each request counts only the 10 overhead bytes; the node and endpoint counters mirror each
  // other.
  EXPECT_EQ(m.NodeReceivedBytes, 2 * (56u + 10u));
  EXPECT_EQ(m.NodeSentBytes, 2 * 10u);
  EXPECT_EQ(m.EndpointReceivedBytes, 2 * 10u);
  EXPECT_EQ(m.EndpointSentBytes, 2 * 66u);
  EXPECT_EQ(m.Device, "fs1");
  EXPECT_EQ(m.Type, "fs");
  EXPECT_EQ(m.ID, folder_.string());
  EXPECT_EQ(m.Battery, 3600u);
  EXPECT_FALSE(m.LastReady.IsZero());  // noted when the endpoint became ready

  Result<EndpointStats> stats = endpoint_->Stats();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->SentBytes, 2 * 66u);  // taken before its own answer is counted
  // The Stats answer itself then adds 42 bytes to what the endpoint has sent.
  EXPECT_EQ(endpoint_->Metrics().EndpointSentBytes, 2 * 66u + 42u);

  Result<EndpointStatus> status = endpoint_->Status();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->BatteryVoltage, 3600u);
  EXPECT_GT(status->Uptime, 0ns);
}

TEST_F(FsEndpointTest, TemperatureMovesAroundItsBase) {
  StartReady();
  // Moved every 5 ms since the start: soon drawn on both sides of 20 degrees, within 1 %.
  auto spread = [&] {
    Result<EndpointStatus> status = endpoint_->Status();
    return status.ok() && status->MinTemp < 20.0f && status->MaxTemp > 20.0f;
  };
  // Up to about 10 s of polling, since both bounds depend on random moves.
  for (int i = 0; i < 10000 && !spread(); ++i) std::this_thread::sleep_for(1ms);
  Result<EndpointStatus> status = endpoint_->Status();
  ASSERT_TRUE(status.ok());
  EXPECT_LT(status->MinTemp, 20.0f);
  EXPECT_GT(status->MaxTemp, 20.0f);
  EXPECT_GE(status->Temp, status->MinTemp);
  EXPECT_LE(status->Temp, status->MaxTemp);
  EXPECT_NEAR(status->Temp, 20.0f, 2.0f);
}

TEST_F(FsEndpointTest, SamplesFromTheQueue) {
  StartReady();
  // A fresh endpoint has queued nothing, since sensor 0's schedule is an hour away.
  auto [none, empty] = endpoint_->Sample(0, 0, false);
  EXPECT_TRUE(empty.Is(kNoSample));
  EXPECT_EQ(empty.message(), "endpoint " + folder_.string() + ", sensor 0 (vibration) has no sample");

  // Two samples in the queue, named by their times.
  const std::string queue_folder = endpoint_->QueuePath();
  tyvo::testing::TempFolder scratch;
  // Queue file names are times in nanoseconds, so "100" and "200" give Unix second 0 with 100 and
  // 200 ns; strategy 1 takes the newest, 0 the oldest.
  std::filesystem::copy_file(scratch.Write("100", "old"), queue_folder + "/0_vibration_vertical/100");
  std::filesystem::copy_file(scratch.Write("200", "new"), queue_folder + "/0_vibration_vertical/200");

  auto [newest, ok] = endpoint_->Sample(0, 1, false);
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(std::string(newest.Data.begin(), newest.Data.end()), "new");
  EXPECT_EQ(newest.Time.Unix(), 0);
  EXPECT_EQ(newest.Time.Nanosecond(), 200);
  EXPECT_EQ(newest.Freq, 20833.0f);
  EXPECT_EQ(newest.Type, kSensorVibration);
  EXPECT_EQ(endpoint_->Sample(0, 0, false).sample.Time.Nanosecond(), 100);
  // Only strategies 0 and 1 exist.
  EXPECT_EQ(endpoint_->Sample(0, 2, false).error.message(), "invalid strategy 2");
  // Sensor 1 has a folder but no schedule entry, and Sample treats it as no sensor.
  EXPECT_TRUE(endpoint_->Sample(1, 0, false).error.Is(kNoSuchSensor));  // no schedule entry
  EXPECT_TRUE(endpoint_->Sample(2, 0, false).error.Is(kNoSuchSensor));
  EXPECT_TRUE(endpoint_->IsReadyWithReason().reason.SamplesReady);
  EXPECT_EQ(endpoint_->Metrics().Sensors[0].QueuedSamples, 2);

  ASSERT_TRUE(endpoint_->RemoveSample(0, newest.Time).ok());
  EXPECT_FALSE(std::filesystem::exists(queue_folder + "/0_vibration_vertical/200"));
  // Removing the same time twice reports the file system's error with the queue path.
  Error missing = endpoint_->RemoveSample(0, newest.Time);
  EXPECT_EQ(missing.message(), "remove " + queue_folder + "/0_vibration_vertical/200: No such file or directory");
  EXPECT_EQ(endpoint_->RemoveSample(7, newest.Time).message(), "endpoint " + folder_.string() + " invalid sensor 7");

  // A queue entry whose read fails (a folder, a file the kernel refuses to read) is an error
  // of that sample, and the endpoint goes on.
  std::filesystem::create_directory(queue_folder + "/0_vibration_vertical/300");
  EXPECT_EQ(endpoint_->Sample(0, 1, false).error.message(),
            "read " + queue_folder + "/0_vibration_vertical/300: Is a directory");
  std::filesystem::remove(queue_folder + "/0_vibration_vertical/300");
  // This entry is a symlink whose read fails with an input/output error.
  std::filesystem::create_symlink("/proc/self/mem", queue_folder + "/0_vibration_vertical/400");
  EXPECT_EQ(endpoint_->Sample(0, 1, false).error.message(),
            "read " + queue_folder + "/0_vibration_vertical/400: Input/output error");
  // The bad newest entry does not stop strategy 0 from still giving the sample at 100 ns.
  EXPECT_EQ(endpoint_->Sample(0, 0, false).sample.Time.Nanosecond(), 100);

  // Close removes the queue folder only; the settings and sample files stay, and a second Close
  // succeeds.
  endpoint_->Close();
  EXPECT_FALSE(std::filesystem::exists(queue_folder));
  EXPECT_TRUE(std::filesystem::exists(folder_.string() + "/cfg.toml"));
  EXPECT_TRUE(std::filesystem::exists(folder_.string() + "/0_vibration_vertical/a.bin"));
  EXPECT_TRUE(endpoint_->Close().ok());
}

TEST_F(FsEndpointTest, ScheduleQueuesSamples) {
  // Sensor 1 gets a 5 ms schedule, so a sample is queued soon after the endpoint starts.
  settings_ += "[sensors.1]\ncron = \"@every 5ms\"\nfreq = 10\n";
  folder_.Write("cfg.toml", settings_);
  StartReady();
  // Polls for up to about 2 s until the schedule has queued something.
  for (int i = 0; i < 2000 && !endpoint_->IsReadyWithReason().reason.SamplesReady; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(endpoint_->IsReadyWithReason().reason.SamplesReady);
  auto [sample, error] = endpoint_->Sample(1, 0, false);
  ASSERT_TRUE(error.ok()) << error.message();
  EXPECT_EQ(std::string(sample.Data.begin(), sample.Data.end()), "temperature");
  EXPECT_EQ(sample.Freq, 10.0f);
  // A scheduled sample is named by the time it was queued, so it lies within a few seconds of now.
  EXPECT_NEAR(static_cast<double>(sample.Time.Unix()), static_cast<double>(Timestamp::Now().Unix()), 5);
  EXPECT_NE(Log().find("sensor 1 sampling..."), std::string::npos);
  endpoint_->Close();
  EXPECT_NE(Log().find("sensor 1 stopping..."), std::string::npos);
}

// The settings' 60 ms of sleep: the queue first tells of the drop, then of the return.
TEST_F(FsEndpointTest, SleepMakesItUnreadyForAWhile) {
  StartReady();
  auto queue = endpoint_->ReadyChan();
  ASSERT_TRUE(endpoint_->SleepWithDuration(1h).ok());  // the settings' sleep duration applies
  EXPECT_FALSE(endpoint_->IsReady());
  EXPECT_EQ(queue->ReceiveFor(1s).value, false);
  EXPECT_EQ(queue->ReceiveFor(2s).value, true);
}

TEST_F(FsEndpointTest, AFailedSleepLeavesItUnreadyUntilItConnectsAgain) {
  for (auto [setting, kind] : {std::pair{"cmd_timeout_percent", kEndpointTimeout},
                               std::pair{"cmd_connection_lost_percent", kEndpointConnectionClosed}}) {
    SCOPED_TRACE(setting);
    // The setting goes before settings_ so that it is a top-level TOML key and not part of the
    // [[revisions]] or [sensors.0] tables; at 100 percent, every command fails in that way.
    folder_.Write("cfg.toml", std::string(setting) + " = 100\n" + settings_);
    // StartReady replaces endpoint_ on each pass, and the close at the end of the pass ends the
    // one before.
    StartReady();
    auto queue = endpoint_->ReadyChan();
    EXPECT_TRUE(endpoint_->Sleep().Is(kind));
    EXPECT_FALSE(endpoint_->IsReady());
    EXPECT_EQ(queue->ReceiveFor(1s).value, false);
    EXPECT_EQ(queue->ReceiveFor(2s).value, true);
    endpoint_->Close();
  }
}

// The sleep makes a readiness change that the test never receives; the 10 ms give the queue's task
// time to take it and wait, and Close must still end that task and close the queue.
TEST_F(FsEndpointTest, CloseEndsWithAReaderThatStoppedReading) {
  StartReady();
  auto queue = endpoint_->ReadyChan();
  ASSERT_TRUE(endpoint_->Sleep().ok());  // a change nobody takes
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(endpoint_->Close().ok());
  EXPECT_TRUE(queue->closed());
  EXPECT_FALSE(endpoint_->IsReady());
}

TEST_F(FsEndpointTest, CommandsWithoutEffect) {
  StartReady();
  EXPECT_EQ(endpoint_->SetTime(Timestamp::Now()).message(), "not implemented");
  EXPECT_TRUE(endpoint_->ApplyConfiguration().ok());
  EXPECT_EQ(endpoint_->Dfu({1}, {2}, 1s).value().Success, 1);
  EXPECT_TRUE(endpoint_->LogEvent().value().IsLastEvent);
  EXPECT_EQ(endpoint_->GetSamplingInterval(), 1h);
  EXPECT_EQ(endpoint_->GetSamplingDuration(), 4s);
  EXPECT_FALSE(endpoint_->GetOTAPackageAvailable().has_value());
  EXPECT_EQ(endpoint_->String(), folder_.string());
  EXPECT_EQ(endpoint_->GetLinkRssi(), 0);
}

// Two endpoints of one device, both on the same folder, share the device's clock.
TEST_F(FsEndpointTest, EndpointsOfADeviceShareItsClock) {
  settings_ += "[sensors.1]\ncron = \"@every 5ms\"\nfreq = 10\n";
  folder_.Write("cfg.toml", settings_);
  FSDevice device(1, kFast);
  ASSERT_TRUE(device.NewEndpoint(1, folder_.string(), {}, {}, {}).ok());
  ASSERT_TRUE(device.NewEndpoint(2, folder_.string(), {}, {}, {}).ok());
  auto endpoints = device.Endpoints();
  ASSERT_EQ(endpoints.size(), 2u);
  // The first one sleeps; the other still becomes ready and samples meanwhile.
  for (int i = 0; i < 5000 && !endpoints[0]->IsReady(); ++i) std::this_thread::sleep_for(1ms);
  // While endpoint 0 sleeps, endpoint 1 must still get its clock turns, become ready and queue its
  // 5 ms samples.
  ASSERT_TRUE(endpoints[0]->Sleep().ok());
  auto ready_with_samples = [&] {
    auto [ready, reason] = endpoints[1]->IsReadyWithReason();
    return ready && reason.SamplesReady;
  };
  for (int i = 0; i < 5000 && !ready_with_samples(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ready_with_samples());
  for (int i = 0; i < 5000 && !endpoints[0]->IsReady(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(endpoints[0]->IsReady());  // after the settings' 60 ms of sleep
  EXPECT_TRUE(device.Close().ok());
  // Closing the device closes each of its endpoints.
  EXPECT_FALSE(endpoints[1]->IsReady());
}

TEST_F(FsEndpointTest, CreationFailures) {
  // An invalid cron expression makes New fail.
  folder_.Write("cfg.toml", "[sensors.0]\ncron = \"not a schedule\"\n");
  EXPECT_FALSE(FilesystemEndpoint::New(1, 1, folder_.string(), kFast).ok());
  // Without a settings file, NewEndpoint fails and the device keeps no endpoint; once the file is
  // written back, it succeeds.
  std::filesystem::remove(folder_.string() + "/cfg.toml");
  FSDevice device(2, kFast);
  EXPECT_FALSE(device.NewEndpoint(1, folder_.string(), {}, {}, {}).ok());
  EXPECT_TRUE(device.Endpoints().empty());
  folder_.Write("cfg.toml", settings_);
  EXPECT_TRUE(device.NewEndpoint(1, folder_.string(), {}, {}, {}).ok());
  EXPECT_EQ(device.Endpoints().size(), 1u);
  EXPECT_EQ(device.ID(), 2);
  EXPECT_EQ(device.Type(), "fs");
}

}  // namespace
}  // namespace tyvo::acquisition::fs
