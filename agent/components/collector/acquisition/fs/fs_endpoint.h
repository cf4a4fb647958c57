// FilesystemEndpoint: an endpoint emulated from a folder of sample files, so the agent runs
// without radios. Each sensor's schedule queues a randomly chosen sample file; Sample hands
// queued files out and RemoveSample deletes them. Every command takes its emulated time on the
// link and may be retried, time out or lose its connection, as the settings file says.
//
// A node serves a hundred of these endpoints, so an idle one costs next to nothing: the
// device's clock gives it a turn only when a sensor samples or the endpoint becomes ready,
// readiness queues wait for changes instead of polling, and the temperature moves when read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/acquisition/common/package_slot.h"
#include "agent/components/collector/acquisition/fs/command_emulation.h"
#include "agent/components/collector/acquisition/fs/endpoint_clock.h"
#include "agent/components/collector/acquisition/fs/ready_flag.h"
#include "agent/components/collector/acquisition/fs/sensor_folders.h"
#include "agent/components/collector/acquisition/fs/settings_file.h"
#include "agent/utils/scheduler/schedule.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::acquisition::fs {

using namespace std::chrono_literals;

// Fixed timings of the emulation, shortened by tests.
struct FSOptions {
  Duration StartDelay = 5s;           // until a new endpoint, or one whose link was lost, is ready
  Duration TemperatureInterval = 1s;  // how often the temperature moves
};

class FilesystemEndpoint : public Endpoint {
 public:
  // Reads the folder `path` and starts the endpoint's timed work on `clock` (a clock of its own
  // when none). Fails on the settings file, a cron expression, the temporary queue folder or
  // reading the folder.
  static Result<std::shared_ptr<FilesystemEndpoint>> New(int num, int device_id, const std::string& path,
                                                         FSOptions options = {},
                                                         std::shared_ptr<EndpointClock> clock = nullptr);
  ~FilesystemEndpoint() override;

  Result<EndpointConfigInstance> ApplyConfiguration() override { return EndpointConfigInstance{}; }
  // Stops every task and removes the queue folder; the sample folders stay. A second Close
  // does nothing.
  Error Close() override;
  Result<EndpointDfuResult> Dfu(const Bytes&, const Bytes&, Duration) override { return EndpointDfuResult{1}; }
  int GetLinkRssi() override { return 0; }
  std::optional<UpdatePackage> GetOTAPackageAvailable() override { return ota_package_available_.Get(); }
  Duration GetSamplingDuration() override { return 4s; }
  Duration GetSamplingInterval() override { return 1h; }
  std::string ID() override { return path_; }
  Result<EndpointInfo> Info() override;
  bool IsReady() override;
  // SamplesReady tells whether any sensor has a queued sample.
  Readiness IsReadyWithReason() override;
  Result<EpLogEvent> LogEvent() override;
  EndpointMetrics Metrics() override;
  int Num() override { return num_; }
  ReadyQueue ReadyChan() override { return ready_.Add(); }
  Error RemoveSample(int sensor, Timestamp time) override;
  SampleRead Sample(int sensor, std::uint8_t newest_oldest, bool compression) override;
  void SetOTAPackageAvailable(UpdatePackage package) override { ota_package_available_.Set(std::move(package)); }
  Error SetTime(Timestamp) override { return Error("not implemented"); }
  // Unready for the settings' sleep duration. A sleep command that fails (time-out, lost link)
  // leaves the endpoint unready too, until it is back after the start delay.
  Error Sleep() override;
  // The duration is not used: the settings' sleep duration applies.
  Error SleepWithDuration(Duration) override { return Sleep(); }
  Result<EndpointStats> Stats() override;
  Result<EndpointStatus> Status() override;
  std::string String() override { return path_; }
  Error UpdateInfo() override { return Error(); }

  // The temporary folder that holds the sensors' queue folders.
  const std::string& QueuePath() const { return queue_path_; }

 private:
  FilesystemEndpoint(int num, int device_id, std::string path, FilesystemEndpointCfg cfg,
                     std::map<int, std::shared_ptr<const scheduler::Schedule>> schedules, FSOptions options,
                     std::shared_ptr<EndpointClock> clock);

  void Run();
  // Runs a command of `base` duration under mu_; the caller holds `lock`.
  Error Command(std::unique_lock<std::mutex>& lock, Duration base);
  // The endpoint's turn on the clock: queues the samples that are due and makes the endpoint
  // ready when that is due. Gives the time of the next turn.
  EndpointClock::TimePoint ClockTurn();
  void ScheduleNextSample(int num);
  // The clock makes the endpoint ready `delay` from now, unless it is closed meanwhile.
  void BecomeReadyAfter(Duration delay);
  void BecomeReady();
  // Moves the temperature once for every TemperatureInterval passed since it last moved. The
  // caller holds mu_.
  void CatchUpTemperature();

  const int num_;
  const int device_id_;
  const std::string path_;
  const FilesystemEndpointCfg cfg_;
  const std::map<int, std::shared_ptr<const scheduler::Schedule>> schedules_;
  const FSOptions options_;
  const std::chrono::steady_clock::time_point launch_time_;
  const logging::Logger log_;
  std::string queue_path_;
  std::map<int, FilesystemSensor> sensors_;  // fixed once the endpoint runs

  std::mutex mu_;  // serialises the commands; guards everything below
  bool closed_ = false;
  LinkCounters counters_;
  std::mt19937_64 random_;
  std::uint64_t battery_voltage_;
  float temp_, max_temp_, min_temp_;
  std::int64_t temperature_moves_ = 0;  // since launch_time_
  Timestamp last_ready_;
  std::map<int, Timestamp> sensor_last_sample_;

  ReadyFlag ready_;  // set under mu_, read without it
  PackageSlot ota_package_available_;

  const std::shared_ptr<EndpointClock> clock_;
  EndpointClock::Id clock_id_ = 0;  // set by Run
  // Filled by Run, then touched only by the clock's turns, and by Close once they have ended.
  std::map<int, SysTime> next_sample_;
  std::mt19937_64 sample_random_;

  std::mutex ready_at_mu_;  // guards ready_at_; taken after mu_ when both are held
  std::optional<std::chrono::steady_clock::time_point> ready_at_;
};

}  // namespace tyvo::acquisition::fs
