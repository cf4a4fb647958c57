// One reachability check: which addresses each host resolves to and which of its ports answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/components/dns_check/probe.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::dns_check {

struct CheckRun {
  std::vector<std::string> domains;  // "host:port" entries
  int max_resolved_ips = 3;          // IPv4 addresses tried per host
  std::function<Result<std::vector<ResolvedAddress>>(const std::string& host)> resolve;
  std::function<bool(const std::string& ipv4, const std::string& port)> connect;
  const std::atomic<bool>* cancelled = nullptr;  // checked before each connection
  logging::Logger log;
};

// Runs the check and gives its JSON document:
//   {"timestamp":N,"domains":{"host":{"ip":[{"address":"a.b.c.d","accessOnPorts":{"443":true}}]}}}
// Hosts and ports are written in sorted order; a host that does not resolve has an empty "ip"
// list. Entries without ":" are logged and skipped. Nothing when the run was cancelled or the
// document cannot be encoded (logged).
std::optional<std::string> RunCheck(const CheckRun& run, std::int64_t unix_seconds);

}  // namespace tyvo::dns_check
