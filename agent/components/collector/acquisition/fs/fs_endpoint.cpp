/*
 * Emulates one endpoint from a folder. New reads its settings, parses one cron schedule per
 * sensor, makes a private temporary queue folder and finds the sensors; Run then registers
 * ClockTurn with the shared EndpointClock. Turns apply readiness when it is due and queue samples
 * on their wall-clock schedules. Commands such as Info, Sample or Status hold mu_, fail unless the
 * endpoint is ready, and go through CommandEmulation, which blocks for the emulated time and
 * counts link bytes. Readiness times live under ready_at_mu_ so turns don't wait on commands.
 * Close stops the turns, then removes the queue folder.
 */
#include "agent/components/collector/acquisition/fs/fs_endpoint.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "agent/components/collector/acquisition/common/errors.h"
#include "libs/base/replace_file.h"
#include "libs/base/text.h"

namespace tyvo::acquisition::fs {
namespace {

// An endpoint takes a turn at least this often, so that a sample is not missed for long when the
// wall clock is set.
constexpr Duration kLongestClockWait = 1min;

// A temperature read after a long quiet spell moves it at most this often, so that reading stays quick.
constexpr std::int64_t kMostTemperatureMoves = 3600;

// Samples are timed as nanoseconds since 1970 on the wall clock, the same number RemoveSample
// builds its file name from.
Timestamp FromUnixNanos(std::int64_t nanos) { return Timestamp(Timestamp::TimePoint(std::chrono::nanoseconds(nanos))); }

// Wall-clock nanoseconds since 1970; used as the queue time of new samples and as the
// sample_random_ seed.
std::int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The whole name must be a decimal int64 with an optional minus. An empty name or trailing
// characters give a syntax error, and too many digits give a range error.
Result<std::int64_t> ParseNanos(const std::string& name) {
  std::int64_t value = 0;
  const char* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, value);
  if (ec == std::errc::result_out_of_range)
    return Error(Format("strconv.ParseInt: parsing %q: value out of range", name));
  if (ec != std::errc() || ptr != end) return Error(Format("strconv.ParseInt: parsing %q: invalid syntax", name));
  return value;
}

Result<std::string> MakeQueueFolder() {
  std::error_code ec;
  // mkdtemp replaces the trailing X characters with a unique name and creates the folder; on
  // failure the error names the pattern.
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "XXXXXX").string();
  if (ec) return Error(ec.message());
  if (::mkdtemp(pattern.data()) == nullptr) return FileError("mkdtemp", pattern, errno);
  return pattern;
}

}  // namespace

Result<std::shared_ptr<FilesystemEndpoint>> FilesystemEndpoint::New(int num, int device_id, const std::string& path,
                                                                    FSOptions options,
                                                                    std::shared_ptr<EndpointClock> clock) {
  auto cfg = ReadSettings(path);
  if (!cfg.ok()) return cfg.error();
  std::map<int, std::shared_ptr<const scheduler::Schedule>> schedules;
  // A bad cron text fails the whole endpoint, whatever its key.
  for (const auto& [key, sensor] : cfg->Sensors) {
    auto schedule = scheduler::ParseSchedule(sensor.Cron);
    if (!schedule.ok()) return schedule.error();
    // A sensor's entry is the one keyed by its number in decimal, exactly.
    int number = 0;
    auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
    // Keys such as "07" or "+7" either parse but don't equal to_string of their number or don't
    // parse at all, so they get no schedule; the Freq lookup in Sample relies on this match.
    if (ec == std::errc() && ptr == key.data() + key.size() && std::to_string(number) == key) {
      schedules[number] = *schedule;
    }
  }
  // Without a given clock the endpoint runs its own.
  std::shared_ptr<FilesystemEndpoint> endpoint(
      new FilesystemEndpoint(num, device_id, path, std::move(cfg).value(), std::move(schedules), options,
                             clock ? std::move(clock) : std::make_shared<EndpointClock>()));

  auto queue = MakeQueueFolder();
  if (!queue.ok()) {
    // Marking it closed makes the destructor's Close return at once, with no turn to stop and no
    // folder to remove.
    endpoint->closed_ = true;
    return queue.error();
  }
  endpoint->queue_path_ = *queue;
  auto sensors = FindSensors(path, endpoint->queue_path_);
  if (!sensors.ok()) {
    std::filesystem::remove_all(endpoint->queue_path_);
    endpoint->closed_ = true;
    return sensors.error();
  }
  endpoint->sensors_ = std::move(sensors).value();
  // Run comes only after sensors_ is set, since turns read it.
  endpoint->Run();
  endpoint->log_.Info("started filesystem endpoint %s", path);
  return endpoint;
}

// The two generators are seeded differently: random_ takes wall-clock seconds and drives the link
// and temperature draws, while sample_random_ takes nanoseconds and goes to QueueSample. The
// temperature extremes start at the configured value.
FilesystemEndpoint::FilesystemEndpoint(int num, int device_id, std::string path, FilesystemEndpointCfg cfg,
                                       std::map<int, std::shared_ptr<const scheduler::Schedule>> schedules,
                                       FSOptions options, std::shared_ptr<EndpointClock> clock)
    : num_(num),
      device_id_(device_id),
      path_(std::move(path)),
      cfg_(std::move(cfg)),
      schedules_(std::move(schedules)),
      options_(options),
      launch_time_(std::chrono::steady_clock::now()),
      log_(logging::NewContextLogger(Format("fendpoint %d", num))),
      random_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count())),
      battery_voltage_(cfg_.BatteryVoltage),
      temp_(cfg_.Temp),
      max_temp_(cfg_.Temp),
      min_temp_(cfg_.Temp),
      clock_(std::move(clock)),
      sample_random_(static_cast<std::uint64_t>(NowNanos())) {}

FilesystemEndpoint::~FilesystemEndpoint() { Close(); }

// A sensor without a schedule is logged and never sampled. clock_id_ is still 0 when
// BecomeReadyAfter wakes it, and the clock ignores that id; the first turn, taken at once by Add,
// then schedules the next one for ready_at_.
void FilesystemEndpoint::Run() {
  for (const auto& [num, sensor] : sensors_) {
    if (schedules_.count(num) == 0) {
      log_.Error("endpoint %s: sensor %d has no next sampling time", path_, num);
    } else {
      ScheduleNextSample(num);
    }
  }
  BecomeReadyAfter(options_.StartDelay);
  clock_id_ = clock_->Add([this] { return ClockTurn(); });
}

void FilesystemEndpoint::ScheduleNextSample(int num) {
  // Times come from the wall clock; with no next time the sensor leaves next_sample_ and is not
  // sampled again. next_sample_ is changed only here (by Run before Add, and by turns) and read by
  // Close after Remove, so it needs no lock.
  auto next = schedules_.at(num)->Next(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  if (next) {
    next_sample_[num] = *next;
  } else {
    next_sample_.erase(num);
    log_.Error("endpoint %s: sensor %d has no next sampling time", path_, num);
  }
}

// The Wake makes the clock take a turn now, and that turn computes the next one from the new
// ready_at_.
void FilesystemEndpoint::BecomeReadyAfter(Duration delay) {
  {
    std::lock_guard lock(ready_at_mu_);
    ready_at_ = std::chrono::steady_clock::now() + delay;
  }
  clock_->Wake(clock_id_);
}

// Waits for any command holding mu_, and leaves the endpoint not ready if Close came first.
void FilesystemEndpoint::BecomeReady() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  ready_.Set(true);
  last_ready_ = Timestamp::Now();
}

EndpointClock::TimePoint FilesystemEndpoint::ClockTurn() {
  bool ready_due = false;
  {
    std::lock_guard lock(ready_at_mu_);
    // ready_at_ is cleared under its own lock, and that lock is released before BecomeReady takes
    // mu_, so the two are not held together here.
    if (ready_at_ && *ready_at_ <= std::chrono::steady_clock::now()) {
      ready_at_.reset();
      ready_due = true;
    }
  }
  if (ready_due) BecomeReady();

  std::vector<int> due;
  auto sys_now = std::chrono::system_clock::now();
  // Due sensors are collected first because ScheduleNextSample may erase from next_sample_, which
  // must not happen while it is being iterated.
  for (const auto& [num, at] : next_sample_) {
    if (at <= sys_now) due.push_back(num);
  }
  for (int num : due) {
    log_.Info("endpoint %s: sensor %d sampling...", path_, num);
    Error queued = QueueSample(sensors_.at(num), queue_path_, NowNanos(), sample_random_, path_, num);
    // A failed sample is logged and the sensor is still scheduled on; otherwise its past time
    // would bring the next turn at once.
    if (!queued.ok()) log_.Error("%v", queued);
    ScheduleNextSample(num);
  }

  // The clocks are read again because sampling takes time.
  auto steady_now = std::chrono::steady_clock::now();
  sys_now = std::chrono::system_clock::now();
  EndpointClock::TimePoint next = steady_now + kLongestClockWait;
  {
    std::lock_guard lock(ready_at_mu_);
    if (ready_at_) next = std::min(next, *ready_at_);
  }
  for (const auto& [num, at] : next_sample_) {
    // Wall-clock distances become steady-clock times, rounded up to a whole Duration unit so a
    // turn doesn't come before its sample is due; a past time gives a turn at once. Example: a
    // sample 90 s away with no readiness due gives a turn 1 min on, from kLongestClockWait.
    next = std::min(next, steady_now + std::chrono::ceil<Duration>(at - sys_now));
  }
  return next;
}

// Catches the temperature up to the number of whole TemperatureInterval periods since launch, with
// one normal draw per period. Example: interval 1 s, 10000 s running and no moves yet lift the
// count to 6400, then draw 3600 times. Each value is the configured Temp scaled by the draw plus
// TempDeviationPercent, in percent, so it doesn't depend on the previous value. A zero or negative
// interval gives no moves. Callers hold mu_.
void FilesystemEndpoint::CatchUpTemperature() {
  auto since_launch = std::chrono::steady_clock::now() - launch_time_;
  std::int64_t due = options_.TemperatureInterval > Duration::zero() ? since_launch / options_.TemperatureInterval : 0;
  temperature_moves_ = std::max(temperature_moves_, due - kMostTemperatureMoves);
  for (; temperature_moves_ < due; ++temperature_moves_) {
    double g = std::normal_distribution<double>(0.0, 1.0)(random_);
    temp_ = static_cast<float>(cfg_.Temp * (1 + (g + cfg_.TempDeviationPercent) / 100));
    if (temp_ > max_temp_) {
      max_temp_ = temp_;
    } else if (temp_ < min_temp_) {
      min_temp_ = temp_;
    }
  }
}

Error FilesystemEndpoint::Close() {
  {
    std::lock_guard lock(mu_);
    // A second Close returns success at once.
    if (closed_) return Error();
    closed_ = true;
    // Readiness is cleared first, so later commands fail as not ready.
    ready_.Set(false);
  }
  // No lock is held while the turns are stopped: a turn may be waiting for mu_.
  if (clock_id_ != 0) clock_->Remove(clock_id_);
  for (const auto& [num, at] : next_sample_) log_.Info("endpoint %s: sensor %d stopping...", path_, num);
  ready_.StopAll();
  std::error_code ec;
  std::filesystem::remove_all(queue_path_, ec);
  // The message names the folder and the system error text.
  if (ec) return Error(Format("unlinkat %s: %s", queue_path_, ec.message()));
  return Error();
}

// The lock is not used here: callers pass their hold on mu_, so the emulated time passes with mu_
// held and one endpoint's commands run one after another. Only successful commands count as
// completed.
Error FilesystemEndpoint::Command(std::unique_lock<std::mutex>&, Duration base) {
  if (!ready_.Get()) return EndpointNotReadyError(path_);
  Error error = CommandEmulation(cfg_, random_, counters_).Run(base, path_);
  if (error.ok()) ++counters_.commandsCompletedCount;
  return error;
}

Result<EndpointInfo> FilesystemEndpoint::Info() {
  std::unique_lock lock(mu_);
  // Here and in the other commands, the answer bytes are counted only after the command succeeded.
  if (Error e = Command(lock, cfg_.CtrlCmdDuration); !e.ok()) return e;
  EndpointInfo info;
  info.UUID = path_;
  info.Name = "CorvFsEndpoint";
  info.Revisions = cfg_.Revisions;
  for (const auto& [num, sensor] : sensors_) info.Sensors.push_back({num, sensor.Type, sensor.Axis});
  CommandEmulation(cfg_, random_, counters_).CountAnswer(kInfoAnswerBytes);
  return info;
}

bool FilesystemEndpoint::IsReady() { return ready_.Get(); }

// SamplesReady is set when any sensor has queued samples; sensors whose queue can't be read are
// skipped.
Readiness FilesystemEndpoint::IsReadyWithReason() {
  ReadyReason reason;
  for (const auto& [num, sensor] : sensors_) {
    auto queued = sensor.QueuedSamples();
    if (queued.ok() && *queued > 0) reason.SamplesReady = true;
  }
  return {IsReady(), reason};
}

// There are no log events: each call gives one empty event marked as the last.
Result<EpLogEvent> FilesystemEndpoint::LogEvent() {
  EpLogEvent event;
  event.IsLastEvent = true;
  return event;
}

// Metrics emulate no command, so they are given even when the endpoint is not ready. A sensor
// whose queue can't be read is logged and left out, and LastSample stays the zero Timestamp until
// Sample has returned one.
EndpointMetrics FilesystemEndpoint::Metrics() {
  // Queue folders are read before the lock, so a running command does not hold them up.
  std::vector<SensorMetrics> sensors;
  for (const auto& [num, sensor] : sensors_) {
    auto queued = sensor.QueuedSamples();
    if (!queued.ok()) {
      log_.Error("%v", queued.error());
      continue;
    }
    sensors.push_back({num, sensor.Type, sensor.Axis, Timestamp(), *queued});
  }
  std::lock_guard lock(mu_);
  CatchUpTemperature();
  for (auto& s : sensors) {
    auto last = sensor_last_sample_.find(s.Num);
    if (last != sensor_last_sample_.end()) s.LastSample = last->second;
  }
  EndpointMetrics m;
  m.Num = num_;
  m.ID = path_;
  m.Type = DeviceType(kDeviceTypeFs);
  m.Device = Format("%s%d", kDeviceTypeFs, device_id_);
  m.IsReady = ready_.Get();
  m.LastReady = last_ready_;
  m.Revisions = cfg_.Revisions;
  m.Sensors = std::move(sensors);
  m.UUID = path_;
  m.Battery = battery_voltage_;
  m.Temperature = temp_;
  m.NodeSentBytes = counters_.sentBytes;
  m.NodeReceivedBytes = counters_.receivedBytes;
  m.NodeTotalSentBytes = counters_.totalSentBytes;
  m.NodeTotalReceivedBytes = counters_.totalReceivedBytes;
  m.EndpointSentBytes = counters_.epSentBytes;
  m.EndpointReceivedBytes = counters_.epReceivedBytes;
  m.EndpointTotalSentBytes = counters_.epTotalSentBytes;
  m.EndpointTotalReceivedBytes = counters_.epTotalReceivedBytes;
  m.RetriesCount = counters_.retriesCount;
  m.CommandsCompletedCount = counters_.commandsCompletedCount;
  m.TimeoutCount = counters_.timeoutCount;
  m.ConnectionLostCount = counters_.connectionLostCount;
  return m;
}

Error FilesystemEndpoint::RemoveSample(int sensor, Timestamp time) {
  std::unique_lock lock(mu_);
  if (Error e = Command(lock, cfg_.CtrlCmdDuration); !e.ok()) return e;
  auto found = sensors_.find(sensor);
  if (found == sensors_.end()) return Error(Format("endpoint %s invalid sensor %d", path_, sensor));
  // The file is named by the sample time in nanoseconds since 1970, the reverse of the ParseNanos
  // step in Sample.
  std::string file =
      found->second.queuePath + "/" +
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(time.Time().time_since_epoch()).count());
  std::error_code ec;
  // remove gives false with no error code when the file is missing, which is reported as ENOENT.
  if (!std::filesystem::remove(file, ec)) return FileError("remove", file, ec ? ec.value() : ENOENT);
  return Error();
}

SampleRead FilesystemEndpoint::Sample(int sensor, std::uint8_t newest_oldest, bool) {
  std::unique_lock lock(mu_);
  if (Error e = Command(lock, cfg_.SampleCmdDuration); !e.ok()) return {{}, e};
  auto found = sensors_.find(sensor);
  // A sensor without a schedule counts as missing here, even when it was found.
  if (found == sensors_.end() || schedules_.count(sensor) == 0) return {{}, NoSuchSensorError(path_, sensor)};
  const FilesystemSensor& s = found->second;
  auto names = QueuedNames(s);
  if (!names.ok()) return {{}, names.error()};
  if (names->empty()) return {{}, NoSampleError(path_, {sensor, s.Type, s.Axis})};
  // The strategy is checked after the queue, so an empty queue gives a no-sample error whatever
  // its value; 0 takes the first queued name and 1 the last.
  if (newest_oldest > 1) return {{}, Error(Format("invalid strategy %v", newest_oldest))};
  const std::string& name = newest_oldest == 0 ? names->front() : names->back();
  auto data = ReadFileBytes<std::vector<std::uint8_t>>(s.queuePath + "/" + name);
  if (!data.ok()) return {{}, data.error()};
  auto nanos = ParseNanos(name);
  if (!nanos.ok()) return {{}, nanos.error()};

  acquisition::Sample sample;
  sample.Sensor = sensor;
  sample.Type = s.Type;
  sample.Time = FromUnixNanos(*nanos);
  // at cannot throw here: the sensor has a schedule, and schedules exist only for keys equal to
  // to_string of their number.
  sample.Freq = static_cast<float>(cfg_.Sensors.at(std::to_string(sensor)).Freq);
  sample.Data = std::move(data).value();
  // The sample stays in the queue; RemoveSample is what deletes it.
  sensor_last_sample_[sensor] = sample.Time;
  CommandEmulation(cfg_, random_, counters_).CountAnswer(kSampleAnswerBytes);
  return {std::move(sample), Error()};
}

Error FilesystemEndpoint::Sleep() {
  std::unique_lock lock(mu_);
  Error error = Command(lock, cfg_.CtrlCmdDuration);
  // When not ready nothing changes; otherwise readiness drops even when the command failed.
  if (error.Is(kEndpointNotReady)) return error;
  ready_.Set(false);
  // A sleep command that timed out or lost its link leaves the endpoint awake without its link,
  // as a real one: it is back, ready again, once it has connected anew.
  BecomeReadyAfter(error.ok() ? cfg_.SleepDuration : options_.StartDelay);
  return error;
}

Result<EndpointStats> FilesystemEndpoint::Stats() {
  std::unique_lock lock(mu_);
  if (Error e = Command(lock, cfg_.CtrlCmdDuration); !e.ok()) return e;
  // The counters are copied before this answer is counted, so the stats exclude it.
  EndpointStats stats{counters_.epSentBytes, counters_.epReceivedBytes, counters_.epTotalSentBytes,
                      counters_.epTotalReceivedBytes};
  CommandEmulation(cfg_, random_, counters_).CountAnswer(kStatsAnswerBytes);
  return stats;
}

Result<EndpointStatus> FilesystemEndpoint::Status() {
  std::unique_lock lock(mu_);
  if (Error e = Command(lock, cfg_.CtrlCmdDuration); !e.ok()) return e;
  CatchUpTemperature();
  // Uptime is steady-clock time since construction.
  EndpointStatus status{battery_voltage_, temp_, min_temp_, max_temp_,
                        std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - launch_time_)};
  CommandEmulation(cfg_, random_, counters_).CountAnswer(kStatusAnswerBytes);
  return status;
}

}  // namespace tyvo::acquisition::fs
