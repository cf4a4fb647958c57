// The consumption: every sample an endpoint holds, downloaded oldest first in passes over the
// sensors that still hold samples, each handed to a consumer before it is deleted.
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "agent/components/collector/acquisition/common/errors.h"
#include "agent/components/collector/acquisition/common/sample_wrapper.h"
#include "agent/components/collector/poller.h"
#include "agent/pubsub/metric_message.h"
#include "libs/base/text.h"

namespace tyvo::collector {
namespace {

using acquisition::SensorInfo;
using Clock = std::chrono::steady_clock;
using acquisition::Timestamp;

// Where one sensor stands in this consumption.
struct SensorState {
  SensorInfo info;
  bool empty = false;     // answered "no sample"
  bool given_up = false;  // failed too often, or its samples cannot be deleted
  int failures = 0;       // in a row
  // A sensor is skipped by later passes once it answered no sample or was given up; the
  // consumption ends normally only when every sensor is in one of those states.
  bool done() const { return empty || given_up; }
};

// A sample by its sensor and its own time value.
using SampleKey = std::pair<int, std::int64_t>;

// Identifies a sample across repeated downloads by sensor number and its time in nanoseconds since
// the epoch, so a sample that reappears after its delete maps to the same key.
SampleKey KeyOf(const acquisition::Sample& sample) {
  return {sample.Sensor,
          std::chrono::duration_cast<std::chrono::nanoseconds>(sample.Time.Time().time_since_epoch()).count()};
}

// Holds the state of one consumption of one endpoint and is used once: built, then Run. It keeps
// references to the endpoint pointer, logger, bus, stop signal and settings, so all of them must
// outlive it, as they do in EndpointPoller::Consume.
class Consumption {
 public:
  Consumption(const std::shared_ptr<acquisition::Endpoint>& endpoint, const logging::Logger& log, pubsub::Pubsub& bus,
              StopSignal& stop, const PollerSettings& settings)
      : endpoint_(endpoint), id_(endpoint->ID()), log_(log), bus_(bus), stop_(stop), settings_(settings) {}

  // Reads the endpoint's info, waits the polling interval unless stopped, then repeats passes
  // until every sensor is done or a pass asks to end. Only a failed info read is returned as an
  // error; every other problem is reported through result_.isError.
  ConsumptionOutcome Run() {
    Result<acquisition::EndpointInfo> read = endpoint_->Info();
    if (!read.ok()) {
      result_.isError = true;
      return {read.error(), result_};
    }
    const acquisition::EndpointInfo& info = *read;
    // True when the stop signal fires, in which case nothing is downloaded.
    if (stop_.WaitFor(settings_.polling_interval.Get())) {
      log_.Info("[MAC=%s] done channel triggered, stopping consume of endpoint", id_);
      return Done();
    }
    log_.Info("[MAC=%s] consuming", id_);
    // One shared copy of the info is attached to every sample wrapper of this consumption.
    info_ = std::make_shared<const acquisition::EndpointInfo>(info);
    for (const SensorInfo& sensor : info.Sensors) sensors_.push_back({sensor});
    for (;;) {
      if (AllDone()) {
        bool all_empty = true;
        for (const SensorState& s : sensors_) all_empty = all_empty && s.empty;
        // Some sensor was given up: end without the consumption-time metric, which is published
        // only when every sensor ended empty.
        if (!all_empty) return Done();
        log_.Info("[MAC=%s] all sensors are empty", id_);
        result_.duration = Elapsed();
        bus_.Publish(pubsub::TopicMetrics,
                     pubsub::NewMetricMessage(
                         "poller", "ep_consumption_time", "timer", "ms",
                         static_cast<std::int64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(result_.duration).count()),
                         Format("ep=%s", id_)));
        return Done();
      }
      if (!Pass()) return Done();
    }
  }

 private:
  bool AllDone() const {
    for (const SensorState& s : sensors_) {
      if (!s.done()) return false;
    }
    return true;
  }
  // Counts from construction of this object, so it includes the info read and the polling wait.
  Duration Elapsed() const { return std::chrono::duration_cast<Duration>(Clock::now() - start_); }
  ConsumptionOutcome Done() {
    result_.duration = Elapsed();
    return {Error(), result_};
  }

  // One pass over the sensors not yet done; false when the consumption is to end.
  bool Pass() {
    // A pass visits sensors in the info's order; a successful download moves on to the next
    // sensor, while a no-sample answer or a failure ends the pass early, so the next pass starts
    // again at the first open sensor. Example: sensor 1 holding 1000 and 2000, sensor 2 holding
    // 1500 gives downloads from sensors 1, 2, 1, 2, 1.
    for (SensorState& sensor : sensors_) {
      if (sensor.done()) continue;
      const SensorInfo& s = sensor.info;
      log_.Info("[MAC=%s] fetching from sensor (%d, %v)", id_, s.Num, s.Type);
      // The stop and readiness checks come before each download, so no sample is requested once
      // either fails.
      if (stop_.Stopped()) {
        log_.Info("[MAC=%s] stopping consume of endpoint, the rest stays on it", id_);
        return false;
      }
      // An endpoint that is no longer ready ends the consumption as an error; the remaining
      // samples stay on it.
      if (!endpoint_->IsReady()) {
        log_.Info("[MAC=%s] endpoint is not ready", id_);
        result_.isError = true;
        return false;
      }
      // With a CRC error the returned sample is still used below: its time selects what to delete
      // and its key what was seen.
      auto [sample, error] = endpoint_->Sample(s.Num, 0, true);
      if (error.ok()) {
        if (!TakeSample(sensor, std::move(sample))) return false;
        continue;
      }
      // Built once here and then embedded into a second format string, which is why it is escaped
      // first.
      std::string t = Format("from endpoint sensor (%d, %v): %v", s.Num, s.Type, error);
      if (error.Is(acquisition::kNoSample)) {
        log_.Info(Format("[MAC=%%s] no samples %s", Escaped(t)), id_);
        sensor.empty = true;
        // Ending the pass here means the remaining sensors are visited again only in the next
        // pass.
        return true;
      }
      if (error.Is(acquisition::kSampleCrcFail)) {
        log_.Error(Format("[MAC=%%s] error retrieving sample (CRC mismatch) deleteing sample %s", Escaped(t)), id_);
        // A damaged sample that is gone from the endpoint is progress, however many come in a
        // row; one whose delete failed, or that comes back after its delete, counts as a failure.
        if (Delete(sensor, sample) && deleted_damaged_.insert(KeyOf(sample)).second) {
          sensor.failures = 0;
        } else {
          Failed(sensor);
        }
        // Unlike the other errors this does not end the pass.
        continue;
      }
      if (error.Is(acquisition::kStreamFail)) {
        log_.Error(Format("[MAC=%%s] error while downloading sample (stream error) %s", Escaped(t)), id_);
      } else if (error.Is(acquisition::kSampleDecompressionFail)) {
        log_.Error(Format("[MAC=%%s] error decompressing sample%s", Escaped(t)), id_);
      } else {
        log_.Error(Format("[MAC=%%s] error retrieving sample %s", Escaped(t)), id_);
      }
      Failed(sensor);
      return true;
    }
    return true;
  }

  // Doubles every '%' so text formatted once survives a second pass through Format: an error text
  // "50% done" is logged as written instead of being read as a conversion.
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '%') out += '%';
      out += c;
    }
    return out;
  }

  // Counts consecutive failures; an accepted sample or a newly deleted damaged sample resets the
  // count. The sensor is given up on the kMaxSensorFailures-th failure in a row.
  void Failed(SensorState& sensor) {
    if (++sensor.failures < kMaxSensorFailures) return;
    log_.Error("[MAC=%s] giving up sensor (%d, %v) for this consumption after %d failures in a row", id_,
               sensor.info.Num, sensor.info.Type, sensor.failures);
    GiveUp(sensor);
  }
  // Giving up always marks the consumption as an error, so a consumption with a given-up sensor
  // never ends normally.
  void GiveUp(SensorState& sensor) {
    sensor.given_up = true;
    result_.isError = true;
  }

  // Hands a downloaded sample over and deletes it; false when the consumption is to end.
  bool TakeSample(SensorState& sensor, acquisition::Sample sample) {
    const SensorInfo& s = sensor.info;
    SampleKey key = KeyOf(sample);
    // A repeated download of an accepted sample is not published again: the first repeat retries
    // the delete, the second gives the sensor up without another delete. With deletes that report
    // success but remove nothing, each sample thus gets two delete calls; with failing deletes,
    // the retry's failure already gives the sensor up.
    if (accepted_.count(key) > 0) {
      // Accepted earlier in this consumption: its delete failed or had no effect.
      if (!retried_.insert(key).second) {
        log_.Error(
            "[MAC=%s] sample (sensor %d, time %v) is still on the endpoint after its delete was retried, "
            "giving up sensor for this consumption",
            id_, s.Num, sample.Time);
        GiveUp(sensor);
        return true;
      }
      log_.Error("[MAC=%s] sample (sensor %d, time %v) was already handed over, retrying its delete", id_, s.Num,
                 sample.Time);
      if (!Delete(sensor, sample)) GiveUp(sensor);
      return true;
    }
    log_.Info("[MAC=%s] got sample from endpoint (time %v, size %v)", id_, sample.Time, sample.Data.size());
    const std::string tag = Format("ep=%s", id_);
    // Counted on download, before the consumer has accepted or refused the sample.
    bus_.Publish(pubsub::TopicMetrics,
                 pubsub::NewMetricMessage("poller", "ep_consumed_samples", "gauge", "smpl", "+1", tag));
    // Copied out because the sample is moved into the wrapper below.
    const Timestamp time = sample.Time;
    const std::size_t size = sample.Data.size();
    const int overflows = sample.Metadata.Overflow;
    auto wrapper = std::make_shared<acquisition::SampleWrapper>();
    wrapper->Endpoint = endpoint_;
    wrapper->EndpointId = id_;
    wrapper->EndpointInfo = info_;
    wrapper->Sample = std::make_shared<const acquisition::Sample>(std::move(sample));
    log_.Info("[MAC=%s] feeding sample to packer", id_);
    wrapper->CollectionTime = Timestamp::Now();
    // The receipt is obtained before the wrapper is published and is what the acceptance wait
    // checks.
    auto receipt = wrapper->Receipt();
    bus_.Publish(pubsub::TopicSamples, wrapper);
    // With acceptance awaited, a sample not accepted in time is left on the endpoint and the whole
    // consumption ends; otherwise publishing alone counts as handing over.
    if (settings_.await_acceptance && !stop_.WaitAccepted(*receipt, settings_.timings.hand_over_timeout)) {
      log_.Error(
          "[MAC=%s] sample (sensor %d, time %v) was not accepted by a consumer within %v, it stays on the "
          "endpoint",
          id_, s.Num, time, settings_.timings.hand_over_timeout);
      result_.isError = true;
      return false;
    }
    log_.Info("[MAC=%s] Sample latency:%v", id_, Timestamp::Now().Unix() - time.Unix());
    log_.Info("[MAC=%s] done feeding sample to packer", id_);
    // Recorded before the delete, so a sample whose delete fails or has no effect is recognised
    // when it is downloaded again.
    accepted_.insert(key);
    result_.samplesAmount += 1;
    result_.totalSamplesBytesDownloaded += static_cast<std::int64_t>(size);
    result_.totalSamplesOverflows += overflows;
    sensor.failures = 0;
    // The result is not checked here: a failure is already logged and marked as an error, and a
    // sample that comes back is handled by the accepted_ check.
    Delete(sensor, *wrapper->Sample);
    return true;
  }

  // Deletes the sample by its own time value; false on error.
  bool Delete(const SensorState& sensor, const acquisition::Sample& sample) {
    const SensorInfo& s = sensor.info;
    if (Error e = endpoint_->RemoveSample(s.Num, sample.Time); !e.ok()) {
      log_.Error("[MAC=%s] error removing sample (%d, %v, %v): %v", id_, s.Num, s.Type, sample.Time, e);
      result_.isError = true;
      return false;
    }
    log_.Info("[MAC=%s] successfully removed sample (sensor %d, time %v)", id_, s.Num, sample.Time);
    return true;
  }

  // A reference to the caller's pointer, not a copy of it.
  const std::shared_ptr<acquisition::Endpoint>& endpoint_;
  const std::string id_;
  const logging::Logger& log_;
  pubsub::Pubsub& bus_;
  StopSignal& stop_;
  const PollerSettings& settings_;
  const Clock::time_point start_ = Clock::now();
  std::shared_ptr<const acquisition::EndpointInfo> info_;
  std::vector<SensorState> sensors_;
  // Samples handed over in this consumption.
  std::set<SampleKey> accepted_;
  // Accepted samples whose delete was already retried once.
  std::set<SampleKey> retried_;
  // Damaged samples whose delete reported success.
  std::set<SampleKey> deleted_damaged_;
  ConsumptionResult result_;
};

}  // namespace

// Each call builds a fresh Consumption, so failure counts and seen-sample sets never carry over
// between consumptions.
ConsumptionOutcome EndpointPoller::Consume(const std::shared_ptr<acquisition::Endpoint>& endpoint) {
  return Consumption(endpoint, log_, *bus_, stop_, settings_).Run();
}

}  // namespace tyvo::collector
