/*
 * Wraps one library endpoint for the collector. Most commands first check readiness, then call the
 * library with the device's control or sample time-out. Outcomes pass through UpdateMetrics, which
 * counts them and, after a time-out or lost link, disconnects and tells the readiness queues. The
 * constructor starts a task that reads one readiness queue and stamps last_ready_ whenever the
 * endpoint is seen ready; Close stops the queues and joins that task before releasing the link.
 * UpdateInfo fills the identity cache that Info, Sample and Metrics read; mu_ guards that cache,
 * the counters and the per-sensor sample times.
 */
#include "agent/components/collector/acquisition/ble/ble_endpoint.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "agent/components/collector/acquisition/common/errors.h"
#include "libs/base/text.h"
#include "libtyvo/binding/errors.h"

namespace tyvo::acquisition::ble {

// Only the two ends of the range are compared, so kinds between them are not checked here.
static_assert(binding::kNotReady == error_kinds::kBindingFirst && binding::kAlreadyClosed == error_kinds::kBindingLast,
              "the binding's error kinds are the range held for them in libs/base/error_kinds.h");

namespace {

// Each character goes through unsigned char before toupper, which keeps bytes above 127 valid
// input; "c0:ff:ee:00:00:31" becomes "C0:FF:EE:00:00:31".
std::string UpperCase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The UUID's bytes are copied into a string unchanged, the single revision becomes a one-entry
// list, and sensors keep the library's order.
EndpointInfo FromBinding(const binding::EndpointInfo& in) {
  EndpointInfo out;
  out.UUID.assign(in.UUID.begin(), in.UUID.end());
  out.Name = in.Name;
  out.Type = in.EndpointType;
  out.DriverVersion = in.DriverVersion;
  out.Revisions = {{in.Revision.Name, in.Revision.HwRevision, in.Revision.FwVersion}};
  for (const auto& s : in.Sensors) out.Sensors.push_back({s.Num, SensorType{s.SensorType}, SensorAxis{s.Axis}});
  return out;
}

// A time-out or a lost link: the endpoint is gone until it has connected anew.
bool CostTheLink(const Error& error) { return error.Is(binding::kTimeout) || error.Is(binding::kConnectionLost); }

}  // namespace

// For num 7, address "C0:FF:EE:00:00:31" and tags {"line-2"} the result is "num=7
// address=C0:FF:EE:00:00:31 tags=[line-2]".
std::string EndpointString(int num, const std::string& id, const std::vector<std::string>& tags) {
  std::string out = Format("num=%d address=%s", num, id);
  if (tags.empty()) return out;
  std::string joined;
  // A comma goes before every tag but the first, so {"a","b"} joins to "a,b".
  for (const auto& tag : tags) joined += (joined.empty() ? "" : ",") + tag;
  return out + Format(" tags=[%s]", joined);
}

// id_ reads endpoint_ during construction, which works because endpoint_ is declared, and so
// initialised, before id_; watchers_ polls the library's IsReady at the device's
// ReadyPollInterval.
BLEEndpoint::BLEEndpoint(int num, DeviceInfo device, std::unique_ptr<binding::Endpoint> endpoint,
                         std::vector<std::string> tags, EndpointCfg cfg, PerEpCFG ep_cfg)
    : num_(num),
      device_(device),
      endpoint_(std::move(endpoint)),
      id_(UpperCase(endpoint_->Address())),
      cfg_(std::move(cfg)),
      tags_(std::move(tags)),
      ep_string_(EndpointString(num_, id_, tags_)),
      log_(logging::NewContextLogger(Format("endpoint %s", id_))),
      ep_cfg_(std::move(ep_cfg)),
      watchers_([this] { return endpoint_->IsReady(); }, device.cfg.ReadyPollInterval) {
  // last_ready_task_ is the last member declared, so every member the task touches exists before
  // it starts; its queue is added before the thread runs and misses no change.
  last_ready_task_ = std::thread([this, queue = watchers_.Add()] { WatchLastReady(queue); });
}

BLEEndpoint::~BLEEndpoint() { Close(); }

void BLEEndpoint::WatchLastReady(ReadyQueue queue) {
  while (auto ready = queue->Receive()) {
    // Only a report of readiness stamps the time; reports of the endpoint going away are read and
    // dropped.
    if (!*ready) continue;
    std::lock_guard lock(mu_);
    last_ready_ = Timestamp::Now();
  }
}

// closed_ is tested and set under mu_, so a second call, such as the destructor's after an
// explicit Close, returns at once.
Error BLEEndpoint::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Error();
    closed_ = true;
  }
  // The readiness tasks end at once, whatever their readers do.
  watchers_.StopAll();
  // The join comes after StopAll, because the task only leaves its loop once its queue stops
  // giving values.
  if (last_ready_task_.joinable()) last_ready_task_.join();
  if (endpoint_->IsReady()) endpoint_->Disconnect();
  // A command still running in another task keeps the library endpoint until it returns.
  endpoint_->Close();
  return Error();
}

// Errors other than a time-out or a lost link are counted nowhere, but still pass on to
// AfterLinkFailure.
Error BLEEndpoint::UpdateMetrics(Error error) {
  {
    std::lock_guard lock(mu_);
    if (error.ok()) {
      ++commands_completed_count_;
    } else if (error.Is(binding::kConnectionLost)) {
      ++connection_lost_count_;
    } else if (error.Is(binding::kTimeout)) {
      ++timeout_count_;
    }
  }
  return AfterLinkFailure(std::move(error));
}

// A time-out disconnects and then drops; a lost link only drops, since the link is already gone;
// any other error comes back untouched.
Error BLEEndpoint::AfterLinkFailure(Error error) {
  if (error.Is(binding::kTimeout)) {
    log_.Info("a command timed out, disconnecting the endpoint so that it connects anew");
    endpoint_->Disconnect();
  }
  if (CostTheLink(error)) watchers_.Drop();
  return error;
}

// For a sleep that failed with kNotReady, one drop happens here; for kTimeout, the drop already
// happened in AfterLinkFailure and none is added; success adds nothing.
Error BLEEndpoint::AfterSleep(Error error) {
  // A time-out or a lost link was told already: a second drop would reach a reader, whose task
  // may have looked in between, as one more departure and return.
  if (!error.ok() && !CostTheLink(error)) watchers_.Drop();
  return error;
}

Result<EndpointDfuResult> BLEEndpoint::Dfu(const Bytes& firmware, const Bytes& sha256, Duration timeout) {
  if (!IsReady()) return EndpointNotReadyError(id_);
  auto done = endpoint_->Dfu(firmware, sha256, timeout);
  // The result's error is passed even on success, where UpdateMetrics counts a completed command;
  // its returned value is not used.
  UpdateMetrics(done.error());
  if (!done.ok()) return done.error();
  // The library's boolean outcome becomes 1 for true and 0 for false.
  return EndpointDfuResult{*done ? 1 : 0};
}

int BLEEndpoint::GetLinkRssi() { return endpoint_->Rssi(); }

Duration BLEEndpoint::GetSamplingDuration() {
  // A shared lock lets the two sampling getters read concurrently while a writer of ep_cfg_ holds
  // it alone.
  std::shared_lock lock(config_lock_);
  return ep_cfg_.Sampling.SamplingDurationSec;
}

Duration BLEEndpoint::GetSamplingInterval() {
  std::shared_lock lock(config_lock_);
  return ep_cfg_.Sampling.SamplingIntervalSec;
}

Result<EndpointInfo> BLEEndpoint::Info() {
  std::lock_guard lock(mu_);
  // The cache stays empty until an UpdateInfo succeeds, so Info reports not ready until then even
  // on a live link.
  if (!info_) return EndpointNotReadyError(id_);
  return *info_;
}

bool BLEEndpoint::IsReady() { return endpoint_->IsReady(); }

Readiness BLEEndpoint::IsReadyWithReason() {
  auto trap = endpoint_->TrapReason();
  // A failed trap read counts as not ready with an all-false reason; each flag is true only when
  // its field equals exactly 1.
  if (!trap.ok()) return {false, {}};
  return {true,
          ReadyReason{trap->MachineOn == 1, trap->MachineOff == 1, trap->SamplesReady == 1, trap->LogEventsReady == 1}};
}

Result<EpLogEvent> BLEEndpoint::LogEvent() {
  // There is no readiness check and no counting here; a failure only goes through
  // AfterLinkFailure.
  auto event = endpoint_->LogEvent(device_.cfg.CtrlCmdTimeout);
  if (!event.ok()) return AfterLinkFailure(event.error());
  return EpLogEvent{event->EventID, event->Overflow, event->IsLast, event->TimeStamp, event->Data};
}

EndpointMetrics BLEEndpoint::Metrics() {
  EndpointMetrics m;
  m.Num = num_;
  m.ID = id_;
  m.Type = DeviceType(kDeviceTypeBle);
  m.Device = Format("%s%d", kDeviceTypeBle, device_.adapter_num);
  m.IsReady = IsReady();
  // The library's byte statistics are read before mu_ is taken, so that call never runs under the
  // lock.
  binding::Stats stats = endpoint_->Stats();
  m.NodeSentBytes = stats.BytesSent;
  m.NodeReceivedBytes = stats.BytesReceived;
  m.NodeTotalSentBytes = stats.TotalBytesSent;
  m.NodeTotalReceivedBytes = stats.TotalBytesReceived;
  std::lock_guard lock(mu_);
  m.LastReady = last_ready_;
  if (info_) {
    m.Revisions = info_->Revisions;
    m.Name = info_->Name;
    m.UUID = info_->UUID;
    for (const SensorInfo& s : info_->Sensors) {
      auto last = last_sensor_sample_.find(s.Num);
      // A sensor never sampled gets a default Timestamp; sensors follow the cached info's order.
      m.Sensors.push_back({s.Num, s.Type, s.Axis, last != last_sensor_sample_.end() ? last->second : Timestamp(), 0});
    }
  }
  m.RetriesCount = retries_count_;
  m.CommandsCompletedCount = commands_completed_count_;
  m.TimeoutCount = timeout_count_;
  m.ConnectionLostCount = connection_lost_count_;
  return m;
}

// Each call adds a new queue, so every reader sees every readiness change independently.
ReadyQueue BLEEndpoint::ReadyChan() { return watchers_.Add(); }

Error BLEEndpoint::RemoveSample(int sensor, Timestamp time) {
  if (!IsReady()) return EndpointNotReadyError(id_);
  // A deletion that matched no stored sample is not an error.
  return UpdateMetrics(
      endpoint_->DeleteSample(static_cast<std::uint8_t>(sensor), time, device_.cfg.CtrlCmdTimeout).error());
}

SampleRead BLEEndpoint::Sample(int sensor, std::uint8_t newest_oldest, bool compression) {
  if (!IsReady()) return {{}, EndpointNotReadyError(id_)};
  std::optional<SensorInfo> info;
  {
    std::lock_guard lock(mu_);
    if (!info_) return {{}, EndpointNotReadyError(id_)};
    // The sensor's description is copied out of the cache, so the lock is not held during the
    // download below.
    auto it = std::ranges::find_if(info_->Sensors, [&](const SensorInfo& s) { return s.Num == sensor; });
    if (it != info_->Sensors.end()) info = *it;
  }
  if (!info) return {{}, NoSuchSensorError(id_, sensor)};

  // Any nonzero newest_oldest is passed as true.
  auto record = endpoint_->Sample(static_cast<std::uint8_t>(sensor), newest_oldest != 0, device_.cfg.SampleCmdTimeout,
                                  compression);
  UpdateMetrics(record.error());
  if (!record.ok()) return {{}, record.error()};
  {
    std::lock_guard lock(mu_);
    // The time is recorded only after a successful read, including one that returns empty data.
    last_sensor_sample_[sensor] = record->Time;
  }

  acquisition::Sample sample;
  sample.Sensor = record->Sensor;
  sample.Type = info->Type;
  sample.Time = record->Time;
  sample.Freq = record->Freq;
  sample.Data = std::move(record->Data);
  sample.Temperature = static_cast<float>(record->Temperature);
  sample.Metadata = {record->Overflow ? 1 : 0, record->Underrun ? 1 : 0, 0};
  // Status 1, 2 and 3 map to their own errors yet still hand back the decoded sample; any other
  // status with no data reads as NoSample.
  switch (record->Status) {
    case 1: return {std::move(sample), StreamFailError(id_, sensor)};
    case 2: return {std::move(sample), SampleCrcFailError(id_, sensor)};
    case 3: return {std::move(sample), SampleDecompressionFailError(id_, sensor)};
    default:
      if (sample.Data.empty()) return {std::move(sample), NoSampleError(id_, *info)};
      return {std::move(sample), Error()};
  }
}

Error BLEEndpoint::SetTime(Timestamp time) {
  if (!IsReady()) return EndpointNotReadyError(id_);
  return UpdateMetrics(endpoint_->SetClock(time, device_.cfg.CtrlCmdTimeout).error());
}

Error BLEEndpoint::Sleep() {
  if (!IsReady()) return AfterSleep(EndpointNotReadyError(id_));
  // Zero: the endpoint's own sleep time applies.
  return AfterSleep(UpdateMetrics(endpoint_->Sleep(Duration(0), device_.cfg.CtrlCmdTimeout)));
}

Error BLEEndpoint::SleepWithDuration(Duration duration) {
  if (!IsReady()) return AfterSleep(EndpointNotReadyError(id_));
  // One minute, as in the sleep test, becomes 60 seconds before it is sent.
  Duration seconds = std::chrono::seconds(SaturateSeconds16(duration, "sleep duration", log_));
  return AfterSleep(UpdateMetrics(endpoint_->Sleep(seconds, device_.cfg.CtrlCmdTimeout)));
}

Result<EndpointStats> BLEEndpoint::Stats() {
  // Stats reads the library's counters and sends no command, so nothing is counted.
  if (!IsReady()) return EndpointNotReadyError(id_);
  binding::Stats s = endpoint_->Stats();
  return EndpointStats{s.BytesSent, s.BytesReceived, s.TotalBytesSent, s.TotalBytesReceived};
}

Result<EndpointStatus> BLEEndpoint::Status() {
  if (!IsReady()) return EndpointNotReadyError(id_);
  auto status = endpoint_->Status(device_.cfg.CtrlCmdTimeout);
  UpdateMetrics(status.error());
  if (!status.ok()) return status.error();
  auto temp = static_cast<float>(status->Temperature);
  // The single temperature fills all three temperature fields, so a reading of -7 appears three
  // times.
  return EndpointStatus{status->BatteryMv, temp, temp, temp, status->Uptime};
}

Error BLEEndpoint::UpdateInfo() {
  // With no readiness check, a call on an unconnected link fails with the library's own kNotReady
  // instead of EndpointNotReadyError.
  auto read = endpoint_->Info(device_.cfg.CtrlCmdTimeout);
  UpdateMetrics(read.error());
  if (!read.ok()) return read.error();
  EndpointInfo info = FromBinding(*read);
  std::lock_guard lock(mu_);
  // A replaced identity is logged with its old and new values; the first fill is silent.
  if (info_) log_.Info("info update: %+v => %+v", *info_, info);
  info_ = std::move(info);
  return Error();
}

}  // namespace tyvo::acquisition::ble
