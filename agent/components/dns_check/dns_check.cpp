/*
 * Wires the check into the agent's component lifecycle. InitConfiguration reads the dns_check.*
 * settings, Start schedules CheckNow on the cron, and Close raises closing_ before stopping the
 * cron so that a running check stops early. Each CheckNow builds a CheckRun from the settings and
 * writes the resulting document to the result file through ReplaceFile.
 */
#include "agent/components/dns_check/dns_check.h"

#include <chrono>

#include "agent/components/dns_check/result_file.h"
#include "agent/config/build_settings.h"
#include "libs/base/text.h"

namespace tyvo::dns_check {

DnsCheck::DnsCheck(DnsCheckOptions options)
    : options_(std::move(options)), log_(logging::NewContextLogger("dns_check")) {}

void DnsCheck::InitConfiguration(const config::Config& root) {
  config::Config keys = root.WithKeySuffix("dns_check");
  if (Error error = keys.V("domains").Unmarshal(domains_to_check_); !error.ok()) {
    std::vector<std::string> built_in(config::build::kDnsCheckDomains.begin(), config::build::kDnsCheckDomains.end());
    log_.Info("using default domains list: [%v]", built_in);
    // The built-in hosts are appended after whatever the failed unmarshal may have left in the
    // list.
    domains_to_check_.insert(domains_to_check_.end(), built_in.begin(), built_in.end());
  }
  check_interval_ = keys.V("check_and_upload_interval_seconds").Default(86400).Int().Get();
  max_resolved_ips_ = keys.V("max_resolved_ips").Default(3).Int().Get();
  dns_check_toggle_ = keys.V("toggle").Default(true).Bool().Get();
  result_file_path_ = keys.V("filepath").Default("/data/sarn_node/dns_check").String().Get();
}

Error DnsCheck::Start(clients::Clients&) {
  // The job is added before the toggle is checked, so an interval the cron refuses (zero or
  // negative) fails Start even when the check is disabled.
  auto added = cron_.Add(Format("@every %vs", check_interval_), [this] { CheckNow(); });
  if (!added.ok()) {
    log_.Error("failed to add cronjob: %v", added.error());
    return added.error();
  }
  if (!dns_check_toggle_) {
    log_.Info("dns check is disabled");
    return Error();
  }
  log_.Info("starting dns check, interval: %v", check_interval_);
  cron_.Start();
  return Error();
}

Error DnsCheck::Close() {
  // The flag is set before Stop so a check already in progress sees it at its next connection.
  closing_ = true;
  cron_.Stop();
  return Error();
}

void DnsCheck::CheckNow() {
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Positional initialisation follows CheckRun's member order: domains, limit, resolve, connect,
  // cancel flag, logger.
  CheckRun run{
      domains_to_check_,
      max_resolved_ips_,
      options_.resolve,
      [this](const std::string& ip, const std::string& port) { return CanConnect(ip, port, options_.connect_timeout); },
      &closing_,
      log_};
  std::optional<std::string> document = RunCheck(run, now);
  if (!document) return;
  // Mode 0644 lets other users on the node read the file. Write errors are only logged, and
  // CheckNow never fails.
  Error error = ReplaceFile(result_file_path_, *document, 0644);
  if (error.Is(kReplaceOpenFailed)) log_.Error("error opening results file: [%v]", error);
  if (error.Is(kReplaceWriteFailed)) log_.Error("error writing results to file: [%v]", error);
}

}  // namespace tyvo::dns_check
