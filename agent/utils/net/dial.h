// Network addresses as the configuration writes them ("host:port", "[v6 address]:port") and
// connections to them with a bounded wait.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/base/unique_fd.h"

namespace tyvo::net {

struct HostPort {
  std::string host;  // may be empty (":8125"); brackets of a v6 address removed
  std::string port;
};

// Splits at the last ":"; a host holding ":" must be in brackets. Errors:
// "address %s: missing port in address", "address %s: too many colons in address".
Result<HostPort> SplitHostPort(std::string_view address);

// The port as a number 0-65535, or nothing.
std::optional<int> PortNumber(std::string_view port);

// Connects a socket of `network` ("tcp" or "udp") to the first of the host's addresses that
// answers, waiting at most `timeout` for each TCP connection. An empty host is the local
// machine. The socket is blocking once connected. Errors read "dial tcp host:port: <reason>".
Result<UniqueFd> Dial(std::string_view network, const HostPort& address, Duration timeout);

}  // namespace tyvo::net
