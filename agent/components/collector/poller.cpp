/*
 * Turns endpoint readiness into work on several threads. Add starts one forwarder per endpoint
 * that pushes every true readiness into the ready_endpoint_ channel. The poll task started by the
 * constructor takes them one at a time in HandleEvent, which publishes metrics, applies
 * configuration, reads log events and asks the strategist for an action. The action runs as a task
 * in actions_, either SleepTask or a consumption through ConsumptionRun. The in_flight_ and
 * skipped_ sets under mu_ give an endpoint one action at a time while remembering a readiness that
 * arrives during it, and Close signals the stop, closes every channel and joins all threads.
 */
#include "agent/components/collector/poller.h"

#include <chrono>

#include "agent/pubsub/metric_message.h"
#include "libs/base/text.h"

namespace tyvo::collector {
namespace {

// Whole seconds since the Unix epoch, used for metric timestamps and the consumption start.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

EndpointPoller::EndpointPoller(PollerSettings settings, std::shared_ptr<strategy::Strategist> strategy,
                               std::shared_ptr<pubsub::Pubsub> bus)
    : settings_(std::move(settings)),
      strategy_(std::move(strategy)),
      bus_(std::move(bus)),
      log_(logging::NewContextLogger("poller")) {
  // The poll task starts in the constructor body, after every member it reads has been built.
  poll_ = std::thread([this] { Poll(); });
}

Error EndpointPoller::Add(const std::shared_ptr<acquisition::Endpoint>& endpoint) {
  std::lock_guard lock(mu_);
  // Once closed, Add starts no forwarder, so none can outlive the joins in Close, and it still
  // reports ok.
  if (closed_) return Error();
  acquisition::ReadyQueue queue = endpoint->ReadyChan();
  queues_.push_back(queue);
  // The queue is also kept in queues_, so Close can close it and end this forwarder's Receive.
  forwarders_.emplace_back([this, endpoint, queue] { Forward(endpoint, queue); });
  return Error();
}

Error EndpointPoller::Close() {
  std::vector<std::thread> forwarders;
  std::vector<acquisition::ReadyQueue> queues;
  std::thread poll;
  {
    // The threads and queues are taken out under mu_ and joined after it is released, since the
    // poll task, forwarders and action tasks lock mu_ themselves.
    std::lock_guard lock(mu_);
    // A second call finds closed_ set and returns at once.
    if (closed_) return Error();
    closed_ = true;
    forwarders.swap(forwarders_);
    queues.swap(queues_);
    poll.swap(poll_);
  }
  // Stopping first cuts short the delay in a waiting SleepTask and makes Poll return at the next
  // event it receives.
  stop_.Stop();
  // The poll task finishes the event it handles and then finds its queue closed; forwarders
  // waiting on either queue give up.
  ready_endpoint_->Close();
  for (auto& queue : queues) queue->Close();
  if (poll.joinable()) poll.join();
  for (auto& forwarder : forwarders) forwarder.join();
  actions_.JoinAll();
  return Error();
}

void EndpointPoller::Forward(std::shared_ptr<acquisition::Endpoint> endpoint, acquisition::ReadyQueue queue) {
  while (auto ready = queue->Receive()) {
    // A false readiness is dropped; only true values reach the poll task.
    if (!*ready) continue;
    log_.Info("endpoint %s is ready", endpoint->ID());
    if (!ready_endpoint_->Send(endpoint)) return;
  }
}

void EndpointPoller::Poll() {
  while (auto endpoint = ready_endpoint_->Receive()) {
    // An event received after the stop is not handled.
    if (stop_.Stopped()) return;
    HandleEvent(*endpoint);
  }
}

bool EndpointPoller::BeginAction(const std::string& id) {
  std::lock_guard lock(mu_);
  // Any skipped mark left from before is cleared, so only a readiness that arrives during this
  // action is replayed.
  skipped_.erase(id);
  return in_flight_.insert(id).second;
}

void EndpointPoller::EndAction(const std::shared_ptr<acquisition::Endpoint>& endpoint, bool slept) {
  const std::string id = endpoint->ID();
  bool again = false;
  {
    std::lock_guard lock(mu_);
    in_flight_.erase(id);
    // A skipped readiness is replayed only when the action left the endpoint awake. For example, a
    // consumption whose sleep command failed is handled again, while an endpoint put to sleep is
    // not.
    again = skipped_.erase(id) > 0 && !slept;
  }
  if (!again) return;
  log_.Info("[MAC=%s] endpoint is awake after its action, handling the readiness it skipped", id);
  ready_endpoint_->Send(endpoint);
}

void EndpointPoller::HandleEvent(const std::shared_ptr<acquisition::Endpoint>& endpoint) {
  const std::string id = endpoint->ID();
  {
    std::lock_guard lock(mu_);
    // While an action is in flight the readiness is only recorded in skipped_, for EndAction to
    // replay.
    if (in_flight_.count(id) > 0) {
      log_.Info("[MAC=%s] endpoint has an action in flight, skipping its readiness", id);
      skipped_.insert(id);
      return;
    }
  }
  auto [ready, reason] = endpoint->IsReadyWithReason();
  if (!ready) return;
  // If the info cannot be updated, the event ends here with nothing published.
  if (Error e = endpoint->UpdateInfo(); !e.ok()) {
    log_.Error("[MAC=%s] error updating info: %v", id, e);
    return;
  }
  // An endpoint whose info or status cannot be read is still reported, with empty values.
  Result<acquisition::EndpointInfo> info = endpoint->Info();
  if (!info.ok()) log_.Error("[MAC=%s] failed getting ep info with error %s", id, info.error());
  Result<acquisition::EndpointStatus> status = endpoint->Status();
  if (!status.ok()) log_.Error("[MAC=%s] failed getting ep status with error %s", id, status.error());
  acquisition::EndpointMetrics metrics = endpoint->Metrics();
  // With an unreadable status the zero status is published, so ep_boot_time equals the current
  // time.
  PublishEndpointMetrics(id, status.value_or({}), metrics);

  log_.Info("[MAC=%s] applying configuration to endpoint", id);
  Result<acquisition::EndpointConfigInstance> configured = endpoint->ApplyConfiguration();
  if (!configured.ok()) {
    log_.Error("[MAC=%s] failed applying configuration to endpoint", id);
  } else {
    bus_->Publish(
        pubsub::TopicEndpointActivity,
        std::make_shared<pubsub::EndpointConfigurationMessage<acquisition::EndpointConfigInstance>>(*configured));
    log_.Info("[MAC=%s] done applying configuration", id);
  }
  if (reason.LogEventsReady) ReadLogEvents(*endpoint, id);

  int rssi = endpoint->GetLinkRssi();
  // The connection event is built now from the readiness-time values; the action task later adds
  // its own keys.
  pubsub::EpConnectedEventData event = BasicEventData(id, info.value_or({}), status.value_or({}), rssi);
  std::shared_ptr<strategy::Action> action = strategy_->Action(endpoint, reason);
  // Without an action no task starts and no connection event is published.
  if (!action) return;
  switch (action->Type()) {
    case strategy::ActionType::kSleep: {
      // Marking the endpoint busy before spawning makes a readiness that arrives while the task
      // runs land in skipped_.
      BeginAction(id);
      Duration sleep = action->SleepTime();
      actions_.Spawn([this, endpoint, event = std::move(event), sleep]() mutable {
        SleepTask(endpoint, std::move(event), sleep);
      });
      break;
    }
    case strategy::ActionType::kConsume: {
      log_.Info("[MAC=%s] endpoint will be consumed", id);
      BeginAction(id);
      // The job lives in a shared pointer so the task owns the action, and with it any slot, until
      // the task releases it below.
      auto job = std::make_shared<ConsumeJob>(ConsumeJob{endpoint, reason, rssi, std::move(event), metrics, action});
      actions_.Spawn([this, job]() mutable {
        std::shared_ptr<acquisition::Endpoint> consumed = job->endpoint;
        bool slept = false;
        // When the action carries a slot the run happens inside its Wrap; otherwise it runs
        // directly.
        if (auto slot = job->action->Slot()) {
          slot->Wrap([&] { slept = ConsumptionRun(*job); });
        } else {
          slept = ConsumptionRun(*job);
        }
        // The slot goes back with the action, before the endpoint may be handled again.
        job.reset();
        EndAction(consumed, slept);
      });
      break;
    }
  }
}

void EndpointPoller::ReadLogEvents(acquisition::Endpoint& endpoint, const std::string& id) {
  // At most kMaxLogEventsPerWakeUp (256) events are read per readiness; the loop also stops at a
  // read error or at the event marked last.
  for (int read = 0; read < kMaxLogEventsPerWakeUp; ++read) {
    Result<acquisition::EpLogEvent> next = endpoint.LogEvent();
    if (!next.ok()) {
      log_.Error("[MAC=%s] error getting EP log event: %v", id, next.error());
      return;
    }
    const acquisition::EpLogEvent& event = *next;
    log_.Info("[MAC=%s] got log event: %+v", id, event);
    bus_->Publish(pubsub::TopicNodeEvents, LogEventData(id, event));
    if (event.Overflow) {
      log_.Info("[MAC=%s] publishing EP logs overflow event", id);
      bus_->Publish(pubsub::TopicNodeEvents, OverflowEventData(id, event));
    }
    if (event.IsLastEvent) return;
  }
  // Reached only after 256 events were read without one marked last.
  log_.Warning("[MAC=%s] read %d log events, leaving the rest for the next wake-up", id, kMaxLogEventsPerWakeUp);
}

void EndpointPoller::PublishEndpointMetrics(const std::string& id, const acquisition::EndpointStatus& status,
                                            const acquisition::EndpointMetrics& metrics) {
  using pubsub::NewMetricMessage;
  bus_->Publish(pubsub::TopicEndpointActivity, std::make_shared<pubsub::EpConnectedMessage>(id));
  const std::string tag = Format("ep=%s", id);
  auto publish = [&](auto metric) { bus_->Publish(pubsub::TopicMetrics, std::move(metric)); };
  std::int64_t now = UnixNow();
  publish(NewMetricMessage("poller", "ep_ready", "timestamp", "s", now, tag));
  publish(NewMetricMessage("poller", "ep_connections", "gauge", "conn", "+1", tag));
  log_.Info("[MAC=%s] status for endpoint: %+v", id, status);
  // Boot time is now minus uptime in whole seconds: a current time of 1,000,000 with an uptime of
  // 3,600 s gives 996,400.
  std::int64_t boot = now - std::chrono::duration_cast<std::chrono::seconds>(status.Uptime).count();
  publish(NewMetricMessage("poller", "ep_boot_time", "timestamp", "s", boot, tag));
  publish(NewMetricMessage("poller", "ep_battery_level", "gauge", "mV", status.BatteryVoltage, tag));
  publish(NewMetricMessage("poller", "ep_temperature", "gauge", "celsius", status.Temp, tag));
  publish(NewMetricMessage("poller", "ep_sent_bytes", "gauge", "B", metrics.NodeTotalSentBytes, tag));
  publish(NewMetricMessage("poller", "ep_received_bytes", "gauge", "B", metrics.NodeTotalReceivedBytes, tag));
  publish(NewMetricMessage("poller", "ep_timeouts", "gauge", "event", metrics.TimeoutCount, tag));
  publish(NewMetricMessage("poller", "ep_connections_lost", "gauge", "conn", metrics.ConnectionLostCount, tag));
  publish(NewMetricMessage("poller", "ep_commands_complete", "gauge", "event", metrics.CommandsCompletedCount, tag));
}

Error EndpointPoller::PutToSleep(acquisition::Endpoint& endpoint, Duration sleep) {
  log_.Info("[MAC=%s] putting to sleep for %v seconds", endpoint.ID(), sleep);
  return endpoint.SleepWithDuration(sleep);
}

void EndpointPoller::PublishConnectionEvent(const pubsub::EpConnectedEventData& event, const std::string& id) {
  log_.Info("[MAC=%s] publishing ep connection Event with values %+v", id, ValuesText(event.Values));
  bus_->Publish(pubsub::TopicNodeEvents, std::make_shared<pubsub::EpConnectedEventData>(event));
}

void EndpointPoller::SleepTask(std::shared_ptr<acquisition::Endpoint> endpoint, pubsub::EpConnectedEventData event,
                               Duration sleep) {
  const std::string id = endpoint->ID();
  // A stop cuts the wait short; the endpoint is still sent to sleep.
  stop_.WaitFor(settings_.timings.sleep_delay);
  Error slept = PutToSleep(*endpoint, sleep);
  if (!slept.ok()) {
    // BasicEventData set isNormalTermination true; a failed sleep command turns it false.
    event.Values["isNormalTermination"] = false;
    log_.Info("[MAC=%s] error putting endpoint to sleep: %v", id, slept);
  }
  PublishConnectionEvent(event, id);
  // Passing the sleep outcome means a skipped readiness is replayed only when the sleep command
  // failed.
  EndAction(endpoint, slept.ok());
}

bool EndpointPoller::ConsumptionRun(ConsumeJob& job) {
  acquisition::Endpoint& endpoint = *job.endpoint;
  const std::string id = endpoint.ID();
  auto start = std::make_shared<pubsub::ConsumeStartMessage>();
  start->ID = id;
  // Keeps the low 8 bits as a signed byte: an RSSI of -60 stays -60, while 200 becomes -56.
  start->Rssi = static_cast<std::int8_t>(static_cast<std::uint8_t>(job.rssi & 0xFF));
  start->Timestamp = UnixNow();
  bus_->Publish(pubsub::TopicEndpointActivity, start);

  auto& values = job.event.Values;
  // Without samples ready, none of the consumption keys are added to the event.
  if (job.reason.SamplesReady) {
    auto [error, result] = Consume(job.endpoint);
    if (!error.ok()) log_.Error("[MAC=%s] error consuming endpoint: %v", id, error);
    values["consumedSamplesAmount"] = result.samplesAmount;
    values["consumptionDurationSec"] =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(result.duration).count());
    // The bytes received during the consumption are the current total minus the total in the
    // metrics taken at readiness.
    values["receivedBytesDuringConsumption"] =
        endpoint.Metrics().NodeTotalReceivedBytes - job.metrics.NodeTotalReceivedBytes;
    values["totalSamplesSizeDownloadedBytes"] = result.totalSamplesBytesDownloaded;
    values["totalSamplesOverflows"] = result.totalSamplesOverflows;
    values["isConsumptionError"] = result.isError;
  }

  bool dfu_success = false;
  auto package = endpoint.GetOTAPackageAvailable();
  // After a stop no firmware update starts.
  if (package && package->IsReadyForUpdate() && !stop_.Stopped()) {
    log_.Info("[MAC=%s] trying to make dfu within consumption of endpoint", id);
    dfu_success = PerformDfu(endpoint);
    values["isEpDFUSuccess"] = dfu_success;
    // A failed update sets isNormalTermination false, and a later successful sleep does not set it
    // back.
    values["isNormalTermination"] = dfu_success;
  }
  // An accepted firmware counts as sending the endpoint away, so no sleep command follows.
  bool sent_away = dfu_success;
  if (!dfu_success) {
    Duration sleep = job.action->SleepTime();
    if (Error e = endpoint.SleepWithDuration(sleep); !e.ok()) {
      log_.Error("[MAC=%s] error putting endpoint to sleep: %v", id, e);
      values["isNormalTermination"] = false;
    } else {
      log_.Info("[MAC=%s] sent endpoint to sleep for %v", id, sleep);
      sent_away = true;
    }
  }
  // The connection event with every added key goes out first, then the finish message the tests
  // wait for, both after the sleep or update.
  PublishConnectionEvent(job.event, id);
  bus_->Publish(pubsub::TopicEndpointActivity, std::make_shared<pubsub::ConsumeFinishMessage>(id));
  return sent_away;
}

}  // namespace tyvo::collector
