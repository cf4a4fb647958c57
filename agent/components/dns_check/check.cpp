/*
 * Turns a list of "host:port" entries into one JSON report of each host's addresses and which of
 * its ports accept TCP connections. GroupByHost merges the entries by host. RunCheck then resolves
 * each host once through the run's resolve function and tries every listed port on up to
 * max_resolved_ips IPv4 addresses through connect, checking the cancel flag before each attempt.
 * Results are gathered in std::map containers, so hosts and ports come out sorted by string
 * comparison, and the document is then encoded strictly.
 */
#include "agent/components/dns_check/check.h"

#include <sys/socket.h>

#include <map>
#include <nlohmann/json.hpp>

#include "libs/base/text.h"
#include "libs/json_fields/write.h"

namespace tyvo::dns_check {

namespace {

struct Host {
  std::string name;
  std::vector<std::string> ports;
};

// Hosts in the order they are first named, each with its ports in list order.
std::vector<Host> GroupByHost(const std::vector<std::string>& domains, const logging::Logger& log) {
  std::vector<Host> hosts;
  for (const std::string& entry : domains) {
    std::size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      log.Error("unable to parse domain's url and port: [%v]", entry);
      continue;
    }
    std::string name = entry.substr(0, colon);
    // The port is the text after the first colon up to the next colon or the end, so both "h:443"
    // and "h:443:x" give "443".
    std::string port = entry.substr(colon + 1, entry.find(':', colon + 1) - colon - 1);
    auto it = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.name == name; });
    // A linear search keeps hosts in first-seen order. A repeated port is pushed again, so it is
    // tried twice and its later result overwrites the earlier one.
    if (it == hosts.end()) it = hosts.insert(hosts.end(), Host{name, {}});
    it->ports.push_back(port);
  }
  return hosts;
}

bool Cancelled(const CheckRun& run) { return run.cancelled && run.cancelled->load(); }

}  // namespace

std::optional<std::string> RunCheck(const CheckRun& run, std::int64_t unix_seconds) {
  using Json = nlohmann::ordered_json;  // members in the order written
  std::map<std::string, Json> domains;  // hosts in sorted order
  for (const Host& host : GroupByHost(run.domains, run.log)) {
    Json ips = Json::array();
    auto resolved = run.resolve(host.name);
    if (!resolved.ok()) {
      run.log.Error("Could not resolve IPs: %v", resolved.error());
    } else {
      int kept = 0;
      for (const ResolvedAddress& address : *resolved) {
        // The limit counts only kept IPv4 addresses, because skipped families never reach ++kept.
        // With a limit of 1 and [v6, v4a, v4b], only v4a is tried.
        if (kept >= run.max_resolved_ips) break;
        if (address.family != AF_INET) continue;
        ++kept;
        std::map<std::string, bool> access;
        for (const std::string& port : host.ports) {
          // Returning here drops every result gathered so far, so a cancelled run yields no
          // document at all.
          if (Cancelled(run)) return std::nullopt;
          access[port] = run.connect(address.address, port);
        }
        ips.push_back({{"address", address.address}, {"accessOnPorts", access}});
      }
    }
    domains[host.name] = {{"ip", std::move(ips)}};
  }
  Json document = {{"timestamp", unix_seconds}, {"domains", std::move(domains)}};
  Result<std::string> text = json::StrictText(document);
  if (!text.ok()) {
    run.log.Error("error marshalling results: [%v]", text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace tyvo::dns_check
