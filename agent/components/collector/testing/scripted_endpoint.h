// An endpoint and a device for collector tests, whose answers the test scripts: stored samples
// per sensor, errors to give, deletes that fail or have no effect, log events, readiness. It
// records the calls made on it.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/acquisition/common/errors.h"

namespace tyvo::collector::testing {

using namespace std::chrono_literals;

// Fakes one endpoint whose answers the test sets up beforehand through the script setters and
// reads back afterwards through the record getters. Stored samples sit in a FIFO deque per sensor.
// Sample answers with the front entry without taking it, and only a matching RemoveSample erases
// it, so a collector that never deletes keeps reading the same sample. Queued errors, damage
// marks, broken deletes and a per-call delay alter that path. All state is behind one
// non-recursive mu_, and ready channels are signalled or closed outside it.
class ScriptedEndpoint final : public acquisition::Endpoint {
 public:
  // The sensors become the Info() sensor list and also name a sensor in the no-sample error; the
  // revisions, status and other defaults hold until a setter replaces them.
  explicit ScriptedEndpoint(std::string id, std::vector<acquisition::SensorInfo> sensors = {}) : id_(std::move(id)) {
    info_.Sensors = std::move(sensors);
    info_.Revisions = {{"ep", "tyvo_ep2", "1.2.3"}};
    status_ = {3000, 23.5f, 20, 25, 3600s};
  }

  // --- script ---
  void Store(int sensor, std::int64_t time_ns, acquisition::Bytes data) {
    std::lock_guard lock(mu_);
    acquisition::Sample s;
    s.Sensor = sensor;
    // time_ns is nanoseconds since the timestamp epoch, the same unit Nanos() records for
    // RemoveCalls, so Store(1, 5000, d) followed by deleting that sample records {1, 5000}.
    s.Time = acquisition::Timestamp(acquisition::Timestamp::TimePoint(std::chrono::nanoseconds(time_ns)));
    s.Data = std::move(data);
    s.Metadata.Overflow = 1;
    stored_[sensor].push_back(std::move(s));
  }
  // The next Sample calls of `sensor` give these errors, in order; an empty Error stands for
  // the normal answer.
  void FailSample(int sensor, std::vector<Error> errors) {
    std::lock_guard lock(mu_);
    // Errors are appended after any still queued. An ok Error uses up one slot but lets that call
    // go on to the stored sample, so {ok, e} makes only the second call fail.
    for (auto& e : errors) sample_errors_[sensor].push_back(std::move(e));
  }
  // The oldest sample of `sensor` comes with a CRC mismatch.
  void DamageOldest(int sensor) {
    std::lock_guard lock(mu_);
    // One entry marks one read: the next Sample of this sensor that finds a stored sample returns
    // it with a CRC error and drops the mark, so marking twice damages two reads.
    damaged_.push_back(sensor);
  }
  // Deletes fail with an error (`error`) or report success without deleting (`!error`).
  void BreakDeletes(bool error) {
    std::lock_guard lock(mu_);
    // Stays in force for every later RemoveSample.
    delete_broken_ = true;
    delete_error_ = error;
  }
  void SetReady(bool ready) {
    std::vector<acquisition::ReadyQueue> queues;
    {
      std::lock_guard lock(mu_);
      ready_ = ready;
      queues = queues_;
    }
    // Channels are copied out and signalled after the lock is released, since SendFor may wait up
    // to 2 s per channel and holding mu_ that long would stall every other call.
    for (auto& q : queues) q->SendFor(ready, 2s);
  }
  void SetReason(acquisition::ReadyReason reason) {
    std::lock_guard lock(mu_);
    reason_ = reason;
  }
  void SetLogEvents(std::vector<acquisition::EpLogEvent> events) {
    std::lock_guard lock(mu_);
    log_events_ = std::deque<acquisition::EpLogEvent>(events.begin(), events.end());
  }
  void SetRevisions(std::vector<acquisition::Revision> revisions) {
    std::lock_guard lock(mu_);
    info_.Revisions = std::move(revisions);
  }
  // Every sleep command fails with this error (none: they succeed).
  void FailSleeps(Error error) {
    std::lock_guard lock(mu_);
    sleep_error_ = std::move(error);
  }
  // Each Sample call blocks this long first.
  void SetSampleDelay(Duration delay) {
    std::lock_guard lock(mu_);
    sample_delay_ = delay;
  }

  // Every firmware update command answers this (by default: accepted).
  void SetDfuAnswer(Result<acquisition::EndpointDfuResult> answer) {
    std::lock_guard lock(mu_);
    dfu_answer_ = std::move(answer);
  }

  // --- records ---
  struct DfuCall {
    acquisition::Bytes image;
    acquisition::Bytes digest;
    Duration timeout;
  };
  // Each getter returns a copy taken under mu_, so a test can read it while collector threads keep
  // calling.
  std::vector<DfuCall> DfuCalls() const { return Locked(dfu_calls_); }
  std::vector<int> SampleCalls() const { return Locked(sample_calls_); }
  std::vector<std::pair<int, std::int64_t>> RemoveCalls() const { return Locked(remove_calls_); }
  std::vector<Duration> SleepCalls() const { return Locked(sleep_calls_); }
  // Counts calls of ApplyConfiguration, Dfu, LogEvent, RemoveSample, Sample, SleepWithDuration
  // (and so Sleep), Status and UpdateInfo; plain getters such as Info or IsReady are not counted.
  int CommandCount() const { return Locked(commands_); }
  std::size_t Stored() const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& [sensor, samples] : stored_) n += samples.size();
    return n;
  }

  // --- Endpoint ---
  Result<acquisition::EndpointConfigInstance> ApplyConfiguration() override {
    Count();
    acquisition::EndpointConfigInstance config;
    config.EndpointID = id_;
    return config;
  }
  Error Close() override {
    std::vector<acquisition::ReadyQueue> queues;
    {
      std::lock_guard lock(mu_);
      queues = queues_;
    }
    for (auto& q : queues) q->Close();
    return Error();
  }
  Result<acquisition::EndpointDfuResult> Dfu(const acquisition::Bytes& image, const acquisition::Bytes& digest,
                                             Duration timeout) override {
    // Count() takes mu_ itself, so it must run before the lock_guard below, or the thread would
    // lock the mutex it already holds.
    Count();
    std::lock_guard lock(mu_);
    dfu_calls_.push_back({image, digest, timeout});
    // Every call gets the same scripted answer, whatever the image.
    return dfu_answer_;
  }
  int GetLinkRssi() override { return -60; }
  std::optional<acquisition::UpdatePackage> GetOTAPackageAvailable() override {
    std::lock_guard lock(mu_);
    return package_;
  }
  Duration GetSamplingDuration() override { return sampling_duration_; }
  Duration GetSamplingInterval() override { return sampling_interval_; }
  std::string ID() override { return id_; }
  Result<acquisition::EndpointInfo> Info() override {
    std::lock_guard lock(mu_);
    return info_;
  }
  bool IsReady() override {
    std::lock_guard lock(mu_);
    return ready_;
  }
  acquisition::Readiness IsReadyWithReason() override {
    std::lock_guard lock(mu_);
    return {ready_, reason_};
  }
  Result<acquisition::EpLogEvent> LogEvent() override {
    Count();
    std::lock_guard lock(mu_);
    // Events come out oldest first, each once; when none are left every call fails.
    if (log_events_.empty()) return Error("no log event");
    auto event = log_events_.front();
    log_events_.pop_front();
    return event;
  }
  acquisition::EndpointMetrics Metrics() override {
    acquisition::EndpointMetrics m;
    m.ID = id_;
    std::lock_guard lock(mu_);
    // Total data bytes of all samples handed out by Sample, damaged ones included; deletes never
    // reduce it.
    m.NodeTotalReceivedBytes = received_bytes_;
    return m;
  }
  int Num() override { return 0; }
  acquisition::ReadyQueue ReadyChan() override {
    // Each call makes a new channel; SetReady signals all of them and Close closes all of them.
    auto queue = std::make_shared<Channel<bool>>();
    std::lock_guard lock(mu_);
    queues_.push_back(queue);
    return queue;
  }
  Error RemoveSample(int sensor, acquisition::Timestamp time) override {
    Count();
    std::lock_guard lock(mu_);
    // The call is recorded even when deletes are broken, so RemoveCalls shows attempts, not
    // effects.
    remove_calls_.emplace_back(sensor, Nanos(time));
    if (delete_broken_) return delete_error_ ? Error("delete refused") : Error();
    auto& samples = stored_[sensor];
    for (auto it = samples.begin(); it != samples.end(); ++it) {
      // Only the first sample with exactly this time is erased; a time with no match still returns
      // ok.
      if (it->Time == time) {
        samples.erase(it);
        break;
      }
    }
    return Error();
  }
  acquisition::SampleRead Sample(int sensor, std::uint8_t, bool) override {
    Count();
    Duration delay;
    {
      std::lock_guard lock(mu_);
      delay = sample_delay_;
    }
    // The delay is served without the lock, so other calls are not held up, and it comes before
    // the call is recorded.
    if (delay > Duration::zero()) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mu_);
    sample_calls_.push_back(sensor);
    auto& errors = sample_errors_[sensor];
    if (!errors.empty()) {
      Error e = errors.front();
      errors.pop_front();
      if (!e.ok()) return {{}, e};
    }
    auto& samples = stored_[sensor];
    // With no stored sample the answer is NoSampleError carrying the sensor's info, or a bare
    // record holding only the number when the sensor was not given to the constructor.
    if (samples.empty()) return {{}, acquisition::NoSampleError(id_, SensorOf(sensor))};
    acquisition::Sample s = samples.front();
    received_bytes_ += s.Data.size();
    for (auto it = damaged_.begin(); it != damaged_.end(); ++it) {
      if (*it == sensor) {
        damaged_.erase(it);
        return {s, acquisition::SampleCrcFailError(id_, sensor)};
      }
    }
    return {s, Error()};
  }
  void SetOTAPackageAvailable(acquisition::UpdatePackage package) override {
    std::lock_guard lock(mu_);
    package_ = std::move(package);
  }
  Error SetTime(acquisition::Timestamp) override { return Error(); }
  Error Sleep() override { return SleepWithDuration(0s); }
  Error SleepWithDuration(Duration duration) override {
    Count();
    std::lock_guard lock(mu_);
    sleep_calls_.push_back(duration);
    // Every sleep is recorded before the scripted error, if any, is returned.
    return sleep_error_;
  }
  Result<acquisition::EndpointStats> Stats() override { return acquisition::EndpointStats{}; }
  Result<acquisition::EndpointStatus> Status() override {
    Count();
    std::lock_guard lock(mu_);
    return status_;
  }
  std::string String() override { return "num=0 address=" + id_; }
  Error UpdateInfo() override {
    Count();
    return Error();
  }

  // These are public and read without mu_, so set them before the endpoint is shared with other
  // threads.
  Duration sampling_interval_ = 3600s;
  Duration sampling_duration_ = 4s;

 private:
  static std::int64_t Nanos(acquisition::Timestamp t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.Time().time_since_epoch()).count();
  }
  acquisition::SensorInfo SensorOf(int num) const {
    for (const auto& s : info_.Sensors) {
      if (s.Num == num) return s;
    }
    // Fallback for sensors missing from info_; Sample calls this with mu_ already held.
    return {num, {}, {}};
  }
  void Count() {
    std::lock_guard lock(mu_);
    ++commands_;
  }
  template <typename T>
  T Locked(const T& value) const {
    std::lock_guard lock(mu_);
    return value;
  }

  const std::string id_;
  mutable std::mutex mu_;
  acquisition::EndpointInfo info_;
  acquisition::EndpointStatus status_;
  std::map<int, std::deque<acquisition::Sample>> stored_;
  std::map<int, std::deque<Error>> sample_errors_;
  std::vector<int> damaged_;
  bool delete_broken_ = false;
  bool delete_error_ = false;
  bool ready_ = true;
  acquisition::ReadyReason reason_{false, false, true, false};
  std::deque<acquisition::EpLogEvent> log_events_;
  std::optional<acquisition::UpdatePackage> package_;
  std::vector<acquisition::ReadyQueue> queues_;
  std::vector<int> sample_calls_;
  std::vector<std::pair<int, std::int64_t>> remove_calls_;
  std::vector<Duration> sleep_calls_;
  std::uint64_t received_bytes_ = 0;
  int commands_ = 0;
  Duration sample_delay_{0};
  Error sleep_error_;
  Result<acquisition::EndpointDfuResult> dfu_answer_ = acquisition::EndpointDfuResult{1};
  std::vector<DfuCall> dfu_calls_;
};

// Holds a list of endpoints that Add may grow while Endpoints hands out locked copies; creating an
// endpoint always fails.
class ScriptedDevice final : public acquisition::Device {
 public:
  ScriptedDevice(int id, std::vector<std::shared_ptr<acquisition::Endpoint>> endpoints = {})
      : id_(id), endpoints_(std::move(endpoints)) {}
  Error Close() override { return Error(); }
  std::vector<std::shared_ptr<acquisition::Endpoint>> Endpoints() override {
    std::lock_guard lock(mu_);
    return endpoints_;
  }
  void Add(std::shared_ptr<acquisition::Endpoint> endpoint) {
    std::lock_guard lock(mu_);
    endpoints_.push_back(std::move(endpoint));
  }
  int ID() override { return id_; }
  Error NewEndpoint(int, const std::string&, const std::vector<std::string>&, const acquisition::EndpointCfg&,
                    const acquisition::PerEpCFG&) override {
    return Error("not supported");
  }
  acquisition::DeviceType Type() override { return "ble"; }

 private:
  const int id_;
  std::mutex mu_;
  std::vector<std::shared_ptr<acquisition::Endpoint>> endpoints_;
};

}  // namespace tyvo::collector::testing
