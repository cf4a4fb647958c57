// DnsCheck: the optional component "DNS check". On its schedule it resolves the cloud's MQTT
// hosts, tries their ports over TCP and writes what it found as one JSON document to a file,
// which whatever collects it on the node reads.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/dns_check/check.h"
#include "agent/utils/scheduler/scheduler.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::dns_check {

struct DnsCheckOptions {
  Duration connect_timeout = std::chrono::seconds(1);
  // Resolves a host name; the system resolver unless a test gives its own.
  std::function<Result<std::vector<ResolvedAddress>>(const std::string& host)> resolve = ResolveHost;
};

class DnsCheck final : public application::Component {
 public:
  explicit DnsCheck(DnsCheckOptions options = {});
  ~DnsCheck() override { Close(); }

  // Stops the schedule; a check that is running gives up before its next connection and
  // writes nothing.
  Error Close() override;
  std::string ID() const override { return "DNS check"; }
  // Reads dns_check.* once: the host list (the built-in list when absent or unreadable), the
  // interval, the address limit, the toggle and the result file's path.
  void InitConfiguration(const config::Config& root) override;
  // Schedules the check every interval (the first one interval from now); an interval of zero
  // or less is refused. With the toggle off nothing is scheduled.
  Error Start(clients::Clients& services) override;

  // One check now: writes the result file (through a temporary file renamed over it).
  void CheckNow();

 private:
  DnsCheckOptions options_;
  logging::Logger log_;
  scheduler::Scheduler cron_;
  std::atomic<bool> closing_ = false;
  int check_interval_ = 0;  // seconds
  int max_resolved_ips_ = 0;
  std::vector<std::string> domains_to_check_;
  bool dns_check_toggle_ = false;
  std::string result_file_path_;
};

}  // namespace tyvo::dns_check
