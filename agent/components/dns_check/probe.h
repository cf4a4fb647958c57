// Name resolution and TCP reachability, the two network steps of a reachability check.
#pragma once

#include <string>
#include <vector>

#include "libs/base/duration.h"
#include "libs/base/error.h"

namespace tyvo::dns_check {

struct ResolvedAddress {
  int family = 0;       // AF_INET or AF_INET6
  std::string address;  // numeric text: "192.0.2.1", "2001:db8::1"
};

// The host's addresses for stream sockets, in the resolver's order. The error names the host.
Result<std::vector<ResolvedAddress>> ResolveHost(const std::string& host);

// Whether a TCP connection to the IPv4 address and port opens within `timeout`. The connection
// is closed again at once.
bool CanConnect(const std::string& ipv4, const std::string& port, Duration timeout);

}  // namespace tyvo::dns_check
