#include "agent/components/scanner/scanner.h"

#include "agent/components/scanner/window_json.h"
#include "agent/pubsub/messages.h"
#include "agent/pubsub/pubsub.h"

namespace tyvo::scanner {
namespace {

constexpr const char* kBucket = "scannerBucket";
constexpr const char* kWindowKey = "nearbyDevices";
constexpr const char* kResultsTopic = "events/nearby-endpoints";
constexpr int kRoundHourScans = 6;
constexpr const char* kUploadSchedule = "@every 10m";

std::int64_t UnixSeconds(SysTime t) { return timestamp::Timestamp(t).Unix(); }

}  // namespace

std::shared_ptr<const scheduler::Schedule> UploadSchedule() {
  static const std::shared_ptr<const scheduler::Schedule> schedule = scheduler::ParseSchedule(kUploadSchedule).value();
  return schedule;
}

Scanner::Scanner(ScannerOptions options)
    : options_(std::move(options)),
      log_(logging::NewContextLogger("scanner")),
      scan_util_(options_.scan_util ? options_.scan_util : std::make_shared<LeScanUtil>()),
      window_(options_.now) {}

void Scanner::InitConfiguration(const config::Config& root) {
  config::Config scanner = root.WithKeySuffix("scanner");
  scan_toggle_ = scanner.V("toggle").Default(true).Bool().Get();
  round_hour_scan_toggle_ = scanner.V("round_hour_scan_toogle").Default(true).Bool().Get();
  scan_while_consumption_ = scanner.V("scan_while_consumption").Default(false).Bool();
  scan_while_round_hour_consumption_ = scanner.V("scan_while_round_hour_consumption").Default(true).Bool();
  adapter_index_ = scanner.V("adapter_index").Default(0).Int();
  scan_interval_seconds_ = scanner.V("scan_interval_seconds").Default(std::int64_t{30}).Int64();
  window_.SetLength(scanner.V("rolling_window")
                        .Default(Duration(std::chrono::hours(24)))
                        .Usage("rolling time window duration")
                        .Duration());
}

Error Scanner::Start(clients::Clients& services) {
  bus_ = services.Pubsub();
  storage_ = services.Storage();

  WindowContents loaded;
  Result<std::string> stored = storage_ ? storage_->Get(kBucket, kWindowKey) : Result<std::string>(Error("no storage"));
  if (!stored.ok()) {
    log_.Info("unable to retrieve devices map form storage: %v", stored.error());
  } else if (Error error = DecodeWindow(*stored, loaded); !error.ok()) {
    log_.Warning("unable to unmarshall devices map: %v", error);
  }
  window_.Load(loaded);
  log_.Info("loaded scan window: start time: %v", loaded.StartTime);
  if (window_.IsClosed() || loaded.StartTime.IsZero()) {
    log_.Info("starting new scan window");
    window_.Reset();
  }

  {
    std::lock_guard lock(close_mu_);
    if (closed_) return Error();
    started_ = true;
    task_ = std::thread([this] { Run(); });
  }
  if (!scan_toggle_) {
    log_.Info("scanner is disabled by configuration");
    return Error();
  }
  return bus_->Subscribe(pubsub::TopicEndpointActivity, endpoint_activity_);
}

Error Scanner::Close() {
  std::lock_guard lock(close_mu_);
  if (closed_) return Error();
  closed_ = true;
  stopping_ = true;
  scan_util_->Stop();
  endpoint_activity_->Close();
  if (task_.joinable()) task_.join();
  cron_.Stop();  // the running jobs end at the stop signal
  if (started_) StoreResults();
  return Error();
}

void Scanner::Run() {
  log_.Info("started");
  if (scan_toggle_) InitScanTasks();
  while (std::optional<pubsub::MessagePtr> message = endpoint_activity_->Receive()) Handle(*message);
  // Closed by the bus at shutdown, or by Close; the window waits for Close either way.
  if (!stopping_) log_.Warning("closed channel, got nil message");
}

void Scanner::Handle(const pubsub::MessagePtr& message) {
  if (!message) return;
  if (const auto* start = dynamic_cast<const pubsub::ConsumeStartMessage*>(message.get())) {
    {
      std::lock_guard lock(connected_mu_);
      connected_devices_[start->ID] = true;
    }
    window_.AddDevices({{start->ID, start->Rssi, UnixSeconds(options_.now())}});
  } else if (const auto* finish = dynamic_cast<const pubsub::ConsumeFinishMessage*>(message.get())) {
    std::lock_guard lock(connected_mu_);
    connected_devices_[finish->value] = false;
  }
}

void Scanner::InitScanTasks() {
  struct Job {
    std::shared_ptr<const scheduler::Schedule> schedule;
    std::string text;
    scheduler::Scheduler::Job run;
  };
  std::int64_t interval = scan_interval_seconds_.Get();
  std::vector<Job> jobs;
  jobs.push_back({options_.periodic_schedule, Format("@every %vs", interval), [this] { PeriodicScan(); }});
  if (round_hour_scan_toggle_) jobs.push_back({options_.hourly_schedule, "@hourly", [this] { RoundHourScan(); }});
  jobs.push_back({options_.upload_schedule, kUploadSchedule, [this] { UploadCheck(); }});
  for (Job& job : jobs) {
    if (job.schedule) {
      cron_.Add(job.schedule, std::move(job.run));
    } else if (auto added = cron_.Add(job.text, std::move(job.run)); !added.ok()) {
      log_.Warning("faild to add scanner cronjob: %v", added.error());
    }
  }
  cron_.Start();
  log_.Info("starting scan for nearby EPs, interval: %v", interval);
}

bool Scanner::ConsumptionInProgress() const {
  std::lock_guard lock(connected_mu_);
  for (const auto& [id, consuming] : connected_devices_) {
    if (consuming) return true;
  }
  return false;
}

void Scanner::PeriodicScan() {
  if (round_hour_scan_in_progress_) return;
  if (!scan_while_consumption_.Get() && ConsumptionInProgress()) return;
  std::unique_lock lock(scan_mu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    log_.Debug("scan in progress, periodic scan skipped");
    return;
  }
  ScanAndAdd();
}

void Scanner::RoundHourScan() {
  round_hour_scan_in_progress_ = true;
  for (int round = 0; round < kRoundHourScans && !stopping_; ++round) {
    if (!scan_while_round_hour_consumption_.Get() && ConsumptionInProgress()) continue;
    std::lock_guard lock(scan_mu_);
    ScanAndAdd();
  }
  round_hour_scan_in_progress_ = false;
}

Result<std::vector<scanner_util::TyvoDevice>> Scanner::ScanLocked() {
  log_.Debug("starting scan for nearby EPs");
  auto heard = scan_util_->Scan(static_cast<std::uint16_t>(adapter_index_.Get() & 0xFFFF));
  if (!heard.ok()) {
    if (!stopping_) log_.Error("failed scanning nearby endpoints: %v\n", heard.error());
    return heard;
  }
  log_.Debug("finished scan for nearby EPs");
  return heard;
}

void Scanner::ScanAndAdd() {
  if (stopping_) return;
  auto heard = ScanLocked();
  if (stopping_) return;  // ended by Close: nothing to report
  if (!heard.ok()) {
    log_.Error("failed scanning nearby endpoints: %v\n", heard.error());
    return;
  }
  window_.AddDevices(*heard);
}

void Scanner::UploadCheck() {
  std::optional<WindowContents> closed = window_.TakeIfClosed();
  if (!closed) return;
  log_.Info("scanner time window closed, uploading results. window start:%v", closed->StartTime);
  log_.Debug("scanner window results: %v", ResultsText(closed->Devices));
  auto message = std::make_shared<pubsub::MqttPublishMessage>();
  message->Data = EncodeResults(closed->Devices);
  message->Topic = kResultsTopic;
  message->Persist = true;
  if (Error error = bus_->Publish(pubsub::TopicMqttPublish, message); !error.ok()) {
    log_.Error("Failed sending mqtt results message with error %s", error.message());
  }
}

void Scanner::StoreResults() {
  if (!storage_) return;
  std::string encoded = EncodeWindow(window_.Snapshot());
  if (Error error = storage_->Put(kBucket, kWindowKey, encoded); !error.ok()) {
    log_.Error("error storing device map: %v", error);
  }
}

}  // namespace tyvo::scanner
