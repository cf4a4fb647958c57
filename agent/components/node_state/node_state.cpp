/*
 * Runs the node_state component, which keeps one stored record per endpoint and publishes the
 * node's state report. The constructor reads the hardware version once, and InitConfiguration
 * reads the settings. Start fixes the endpoint list and then starts three tasks: the event task
 * that feeds bus messages to Handle, the worker that builds reports on request, and the periodic
 * task that reports every state_interval_. Handle updates stored records itself but only flags
 * triggered reports for the worker. Close stops the periodic task, then the worker, then the event
 * task.
 */
#include "agent/components/node_state/node_state.h"

#include <cctype>

#include "agent/config/shared_defaults.h"
#include "libs/base/run_command.h"
#include "libs/json_fields/write.h"
#include "libs/storage/storage.h"

namespace tyvo::node_state {

namespace {

// Handle resets the limiter after a refused configuration message only when the wait is below
// this.
constexpr auto kNoWaitAbove = std::chrono::seconds(60);

std::string UpperCase(std::string text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// hw_version_ can read options_.version_file here because options_ is declared, and so
// initialised, before it; rate_limiter_ likewise comes after options_.
NodeState::NodeState(std::shared_ptr<discovery::Discovery> discovery, std::string node_version, NodeView node,
                     NodeStateOptions options)
    : log_(logging::NewContextLogger("node_state")),
      options_(std::move(options)),
      discovery_(std::move(discovery)),
      node_version_(std::move(node_version)),
      node_(std::move(node)),
      hw_version_(ReadHWVersion(options_.version_file)),
      rate_limiter_(options_.trigger_window) {}

NodeState::~NodeState() { Close(); }

void NodeState::InitConfiguration(const config::Config& root) {
  namespace defaults = config::defaults;
  config_version_ =
      root.V("config.version").Default(defaults::kConfigVersion).Usage("configuration version").Int64().Get();
  state_interval_ =
      root.V("stating.interval").Default(std::chrono::minutes(15)).Usage("node state report interval").Duration().Get();
  ota_channel_ = root.V("clients.ota.distribution_channel")
                     .Default(defaults::kOtaDistributionChannel)
                     .Usage("ota distribution channel")
                     .String()
                     .Get();
  sample_duration_ = root.V("endpoint.sampling.duration")
                         .Default(defaults::kSamplingDuration)
                         .Usage("sampling duration")
                         .Int64()
                         .Get();
  sample_freq_ = root.V("endpoint.sampling.frequency")
                     .Default(defaults::kSamplingFrequency)
                     .Usage("sampling frequency")
                     .Int64()
                     .Get();
  sample_interval_ = root.V("endpoint.sampling.interval")
                         .Default(defaults::kSamplingInterval)
                         .Usage("sampling interval")
                         .Int64()
                         .Get();
  iot_mqtt_broker_ = root.V("clients.iot_mqtt.broker_uri")
                         .Default(defaults::kMqttBrokerUri)
                         .Usage("google iot-core broker uri for mqtt")
                         .String()
                         .Get();
  cloud_provider_ = root.V("clients.iot_mqtt.cloud_provider")
                        .Default(defaults::kCloudProvider)
                        .Usage("cloud provider")
                        .String()
                        .Get();
}

Error NodeState::Start(clients::Clients& services) {
  // Storage, bus and endpoint list are set before any task starts, so the tasks read them without
  // locking; a discovery failure returns before any task exists.
  storage_ = services.Storage();
  bus_ = services.Pubsub();
  auto addresses = discovery_->Addresses();
  if (!addresses.ok()) return addresses.error();
  ep_addrs_ = std::move(addresses).value();

  auto queue = std::make_shared<pubsub::MessageQueue>();
  events_.Start(queue, [this](const pubsub::MessagePtr& message) { Handle(message); });
  worker_ = std::thread([this] { RunWorker(); });
  periodic_ = std::thread([this] { RunPeriodic(); });
  return bus_->Subscribe(pubsub::TopicNodeEvents, queue);
}

Error NodeState::Close() {
  kill_->SendFor(true, std::chrono::milliseconds(0));
  if (periodic_.joinable()) periodic_.join();
  {
    std::lock_guard lock(worker_mu_);
    // Setting the flag under worker_mu_ keeps the worker from missing it between its predicate
    // check and its wait.
    worker_stopping_ = true;
  }
  worker_wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  events_.Stop();
  return Error();
}

void NodeState::RunPeriodic() {
  for (;;) {
    auto received = kill_->ReceiveFor(state_interval_);
    // A kill value or a closed channel ends the task; a timeout means the interval has passed and
    // a report is due.
    if (received || received.closed) {
      log_.Info("Closing stater");
      return;
    }
    Report();
  }
}

// Reports asked for by events run here, so the event task keeps taking bus messages; asks
// made while one waits are one report.
void NodeState::RunWorker() {
  std::unique_lock lock(worker_mu_);
  for (;;) {
    // Stopping is checked first, so a request still pending at Close is dropped.
    worker_wake_.wait(lock, [this] { return report_pending_ || worker_stopping_; });
    if (worker_stopping_) return;
    // Clearing the flag before unlocking means a request arriving during Report sets it again and
    // gives exactly one more report, however many requests arrive during it.
    report_pending_ = false;
    lock.unlock();
    Report();
    lock.lock();
  }
}

void NodeState::RequestReport() {
  {
    std::lock_guard lock(worker_mu_);
    report_pending_ = true;
  }
  worker_wake_.notify_all();
}

void NodeState::Handle(const pubsub::MessagePtr& message) {
  namespace type = pubsub::message_type;
  switch (message->Type()) {
    case type::kConfigurationData: {
      // A refused configuration whose wait is below kNoWaitAbove resets the limiter, so the next
      // configuration message is allowed and reports; the refused one makes no report.
      auto decision = rate_limiter_.Allow(RateLimiter::Clock::now());
      if (decision.allowed) {
        RequestReport();
      } else if (decision.wait < kNoWaitAbove) {
        rate_limiter_.Reset();
      }
      break;
    }
    case type::kNodeUpdate:
      // A refused node update neither reports nor resets the limiter, so further updates in the
      // same window are refused too.
      if (rate_limiter_.Allow(RateLimiter::Clock::now()).allowed) RequestReport();
      break;
    case type::kMqttStatusCheck:
      // Atomic because BuildReport reads it on the worker and periodic threads.
      mqtt_connected_ = static_cast<const pubsub::MqttStatusCheckMessage&>(*message).value;
      break;
    case type::kEpConnectedEvent:
      StoreConnectedEvent(static_cast<const pubsub::EpConnectedEventData&>(*message));
      break;
    default: break;
  }
}

void NodeState::StoreConnectedEvent(const pubsub::EpConnectedEventData& event) {
  // Exists separates a missing record, which starts from an empty EndpointState, from a read
  // failure, which drops the event.
  auto exists = storage_->Exists(kStateBucket, event.Address);
  if (!exists.ok()) {
    log_.Error("failed reading storage with error %s", exists.error());
    return;
  }
  EndpointState state;
  if (*exists) {
    auto stored = storage_->Get(kStateBucket, event.Address);
    if (!stored.ok()) {
      log_.Error("failed reading storage with error %s", stored.error());
      return;
    }
    auto decoded = DecodeEndpointState(*stored);
    if (!decoded.ok()) {
      // An undecodable record drops the event and stays in storage as it is, instead of being
      // overwritten with a record built from zeros.
      log_.Error("failed unmarshaling date with error %s", decoded.error());
      return;
    }
    state = std::move(decoded).value();
  }
  ApplyConnectedEvent(state, event);
  std::string text = json::Text(ToJson(state));
  if (Error error = storage_->Put(kStateBucket, event.Address, text); !error.ok()) {
    log_.Error("failed saving endpoint status %s to storage with error %s", text, error);
  }
}

std::map<std::string, std::string> NodeState::PlatformData() {
  // The program gets the single argument --json; a failed run or a non-zero exit is logged once
  // and gives an empty map, so nodePlatformData is then {}.
  auto run = RunCommand({options_.network_program, "--json"}, options_.network_program_timeout);
  Error failure;
  if (!run.ok()) {
    failure = run.error();
  } else if (!run->succeeded()) {
    failure = Error(Format("exit status %d", run->exit_status));
  }
  if (!failure.ok()) {
    log_.Error("failed getting network data from script in [path=%s] with [error=%s]", options_.network_program,
               failure);
    return {};
  }
  // What decoded is kept: an output with one odd member still reports its text members.
  DecodedPlatformData data = DecodePlatformData(run->output);
  if (!data.error.ok()) log_.Error("failed unmarshal [network_data=%s] with [error=%s]", run->output, data.error);
  return std::move(data.values);
}

// Records are written under the endpoint ID, the upper-case form of a BLE address; a BLE
// address configured in lower case is looked up under that form first.
EndpointState NodeState::StoredState(const discovery::Address& address) {
  EndpointState minimal;
  minimal.Addr = address.Address;
  minimal.EndpointNum = address.EndpointNum;

  std::vector<std::string> keys;
  // Example: ble "aa:bb" tries "AA:BB", then "aa:bb"; an address already in upper case, or of
  // another type, is tried once as written.
  if (address.Type == "ble" && UpperCase(address.Address) != address.Address)
    keys.push_back(UpperCase(address.Address));
  keys.push_back(address.Address);
  // After the loop this is an error only if every Get failed, and it then holds the last Get's
  // error.
  Result<std::string> stored = Error("no storage");
  for (const auto& key : keys) {
    stored = storage_->Get(kStateBucket, key);
    if (stored.ok()) break;
  }
  if (!stored.ok()) {
    log_.Error("failed getting ep %s status from storage with error %s", address.Address, stored.error());
    // On any failure the minimal record is returned: the configured address and number, with zeros
    // elsewhere.
    return minimal;
  }
  auto decoded = DecodeEndpointState(*stored);
  if (!decoded.ok()) {
    log_.Error("failed un marshaling ep state from storage with error %s", decoded.error());
    return minimal;
  }
  // Records are stored with EndpointNum 0, so the configured number replaces it.
  decoded->EndpointNum = address.EndpointNum;
  return std::move(decoded).value();
}

// The node's fields come first, then the network-information program's data, then the endpoint
// records; the members are written in the report's own order.
std::string NodeState::BuildReport() {
  nlohmann::ordered_json report;
  // Set to null first so that endpoints is the first key; push_back turns it into an array, and
  // with no endpoints it stays null.
  report["endpoints"] = nullptr;
  report["nodeId"] = node_.id();
  report["appVersion"] = node_version_;
  report["configVersion"] = config_version_;
  report["stateTime"] = NowUnix();
  report["appLaunchTime"] = node_.launch_time();
  report["nodePlatformData"] = nlohmann::ordered_json::object();
  // PlatformData runs the program before any record is read, which fixes the order of their log
  // lines.
  for (const auto& [key, value] : PlatformData()) report["nodePlatformData"][key] = value;
  for (const auto& address : ep_addrs_) report["endpoints"].push_back(ToJson(StoredState(address)));
  report["otaChannel"] = ota_channel_;
  report["hwVersion"] = hw_version_;
  report["samplingDuration"] = sample_duration_;
  report["samplingFrequency"] = sample_freq_;
  report["samplingInterval"] = sample_interval_;
  report["mqttConnected"] = mqtt_connected_.load();
  report["iotMqttBroker"] = iot_mqtt_broker_;
  report["cloudProvider"] = cloud_provider_;
  return json::Text(report);
}

void NodeState::Report() {
  auto message = std::make_shared<pubsub::MqttPublishMessage>();
  message->Data = BuildReport();
  message->Topic = "state";
  message->Persist = true;
  if (Error error = bus_->Publish(pubsub::TopicMqttPublish, message); !error.ok()) {
    log_.Error("failed publishing stage message with error %s", error);
  }
}

}  // namespace tyvo::node_state
