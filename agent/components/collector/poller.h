// The endpoint poller: turns the readiness of endpoints into work. One forwarder task per
// endpoint hands every "ready" to the poll task, which handles one event at a time: it reads the
// endpoint's info, status and metrics, applies its settings, reads its log events, asks the
// strategist for an action and starts a task that carries it out (a sleep, or a consumption
// inside a slot of the endpoint's device). An endpoint has at most one action in flight.
//
// Publications are made inline: the bus never blocks, and a subscriber sees one publisher's
// messages in order, so a consumption's start always comes before its finish.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/event_data.h"
#include "agent/components/collector/firmware_run.h"
#include "agent/components/collector/stop_signal.h"
#include "agent/components/collector/strategy/strategist.h"
#include "agent/config/config.h"
#include "agent/pubsub/pubsub.h"
#include "agent/utils/task_set.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::collector {

using namespace std::chrono_literals;

// Fixed timings, shortened by tests.
struct PollerTimings {
  Duration sleep_delay = 5s;        // from a sleep action to its sleep command
  Duration hand_over_timeout = 5s;  // how long a published sample waits for a consumer
};

// Most log events read per wake-up.
inline constexpr int kMaxLogEventsPerWakeUp = 256;
// Failures in a row after which a sensor is given up for one consumption.
inline constexpr int kMaxSensorFailures = 3;

struct ConsumptionResult {
  int samplesAmount = 0;
  Duration duration{0};
  std::int64_t totalSamplesBytesDownloaded = 0;
  std::int64_t totalSamplesOverflows = 0;
  bool isError = false;
};

// A consumption's result, with the error that ended it early (ok otherwise).
struct ConsumptionOutcome {
  Error error;
  ConsumptionResult result;
};

struct PollerSettings {
  config::DurationVar polling_interval;
  config::DurationVar dfu_timeout;
  // A consumer takes the samples: each is deleted only after it was accepted. Without one a
  // sample is deleted once published.
  bool await_acceptance = true;
  PollerTimings timings;
};

class EndpointPoller {
 public:
  // Starts the poll task.
  EndpointPoller(PollerSettings settings, std::shared_ptr<strategy::Strategist> strategy,
                 std::shared_ptr<pubsub::Pubsub> bus);
  ~EndpointPoller() { Close(); }
  EndpointPoller(const EndpointPoller&) = delete;
  EndpointPoller& operator=(const EndpointPoller&) = delete;

  // Starts the endpoint's readiness forwarder. Always succeeds.
  Error Add(const std::shared_ptr<acquisition::Endpoint>& endpoint);
  // Stops waiting consumptions and sleeps, ends the poll task after the event it handles, and
  // joins every forwarder and action task. Always succeeds; a second call does nothing.
  Error Close();

  // Downloads every sample the endpoint holds (the consumption); the error only when its info
  // cannot be read.
  ConsumptionOutcome Consume(const std::shared_ptr<acquisition::Endpoint>& endpoint);

 private:
  void Poll();
  void Forward(std::shared_ptr<acquisition::Endpoint> endpoint, acquisition::ReadyQueue queue);
  void HandleEvent(const std::shared_ptr<acquisition::Endpoint>& endpoint);
  void ReadLogEvents(acquisition::Endpoint& endpoint, const std::string& id);
  void PublishEndpointMetrics(const std::string& id, const acquisition::EndpointStatus& status,
                              const acquisition::EndpointMetrics& metrics);
  void SleepTask(std::shared_ptr<acquisition::Endpoint> endpoint, pubsub::EpConnectedEventData event, Duration sleep);
  struct ConsumeJob {
    std::shared_ptr<acquisition::Endpoint> endpoint;
    acquisition::ReadyReason reason;
    int rssi = 0;
    pubsub::EpConnectedEventData event;
    acquisition::EndpointMetrics metrics;
    std::shared_ptr<strategy::Action> action;
  };
  // False when the endpoint was left awake: neither put to sleep nor given new firmware.
  bool ConsumptionRun(ConsumeJob& job);
  // The firmware update run; true when the endpoint took the new firmware.
  bool PerformDfu(acquisition::Endpoint& endpoint);
  Error PutToSleep(acquisition::Endpoint& endpoint, Duration sleep);
  void PublishConnectionEvent(const pubsub::EpConnectedEventData& event, const std::string& id);
  // Marks the endpoint busy; false when it already has an action in flight.
  bool BeginAction(const std::string& id);
  // Marks the endpoint free. When the action left it awake (`slept` false), a readiness skipped
  // during the action is handled now: the endpoint would not report itself again.
  void EndAction(const std::shared_ptr<acquisition::Endpoint>& endpoint, bool slept);

  const PollerSettings settings_;
  const std::shared_ptr<strategy::Strategist> strategy_;
  const std::shared_ptr<pubsub::Pubsub> bus_;
  const logging::Logger log_;
  const std::shared_ptr<Channel<std::shared_ptr<acquisition::Endpoint>>> ready_endpoint_ =
      std::make_shared<Channel<std::shared_ptr<acquisition::Endpoint>>>();
  StopSignal stop_;
  TaskSet actions_;
  FirmwareRefusals dfu_refusals_;

  std::mutex mu_;  // guards everything below
  bool closed_ = false;
  std::set<std::string> in_flight_;
  std::set<std::string> skipped_;  // of those, the ones whose readiness came during the action
  std::vector<acquisition::ReadyQueue> queues_;
  std::vector<std::thread> forwarders_;
  std::thread poll_;
};

}  // namespace tyvo::collector
