// Scanner: the optional component "LE scanner". It listens for the endpoints around the node,
// configured or not: every scan interval, and six times back to back at the top of every
// hour, it runs an LE scan on one adapter and adds what it heard to a window of per-address
// signal statistics; the collector's consumption starts add the consumed endpoint's signal
// and hold back the periodic scans while they last. A window that has lasted its length is
// published as one JSON array on "events/nearby-endpoints" and a new one starts. The window
// is stored at Close and continues at the next start.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/application/component.h"
#include "agent/components/scanner/scan_util.h"
#include "agent/components/scanner/time_window.h"
#include "agent/pubsub/message.h"
#include "agent/utils/scheduler/scheduler.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::scanner {

// The upload check's schedule in the product: "@every 10m".
std::shared_ptr<const scheduler::Schedule> UploadSchedule();

struct ScannerOptions {
  // The scan; by default an LE scan over the kernel's management socket.
  std::shared_ptr<ScanUtil> scan_util;
  TimeWindow::Clock now = [] { return SysTime(std::chrono::system_clock::now().time_since_epoch()); };
  // The jobs' schedules; none stands for "@every <scanner.scan_interval_seconds>s" and
  // "@hourly". Tests of the agent process shorten the upload check's (application.h).
  std::shared_ptr<const scheduler::Schedule> periodic_schedule;
  std::shared_ptr<const scheduler::Schedule> hourly_schedule;
  std::shared_ptr<const scheduler::Schedule> upload_schedule = UploadSchedule();
};

class Scanner final : public application::Component {
 public:
  explicit Scanner(ScannerOptions options = {});
  ~Scanner() override { Close(); }

  // Stops the jobs (a running scan ends at once), then stores the window. Safe to repeat.
  Error Close() override;
  std::string ID() const override { return "LE scanner"; }
  // Declares the scanner.* keys; reads scanner.toggle and scanner.round_hour_scan_toogle now.
  void InitConfiguration(const config::Config& root) override;
  // Loads the stored window (a closed or unreadable one is started afresh), starts the task
  // and, when scanning is on, the jobs and the subscription to the consumption messages.
  Error Start(clients::Clients& services) override;

  // One run of each job, as its schedule runs it.
  void PeriodicScan();
  void RoundHourScan();
  void UploadCheck();

  bool ConsumptionInProgress() const;
  WindowContents Window() const { return window_.Snapshot(); }

 private:
  void Run();
  void Handle(const pubsub::MessagePtr& message);
  void InitScanTasks();
  // One scan, with scan_mu_ held by the caller.
  Result<std::vector<scanner_util::TyvoDevice>> ScanLocked();
  // One scan (scan_mu_ held) whose readings go to the window.
  void ScanAndAdd();
  void StoreResults();

  ScannerOptions options_;
  logging::Logger log_;
  std::shared_ptr<ScanUtil> scan_util_;
  TimeWindow window_;
  scheduler::Scheduler cron_;
  std::shared_ptr<pubsub::Pubsub> bus_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<pubsub::MessageQueue> endpoint_activity_ = std::make_shared<pubsub::MessageQueue>();
  std::thread task_;

  bool scan_toggle_ = false;
  bool round_hour_scan_toggle_ = false;
  config::BoolVar scan_while_consumption_;
  config::BoolVar scan_while_round_hour_consumption_;
  config::IntVar adapter_index_;
  config::Int64Var scan_interval_seconds_;

  std::mutex scan_mu_;  // one scan at a time
  std::atomic<bool> round_hour_scan_in_progress_ = false;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex connected_mu_;
  std::map<std::string, bool> connected_devices_;  // true while the collector consumes it

  std::mutex close_mu_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace tyvo::scanner
