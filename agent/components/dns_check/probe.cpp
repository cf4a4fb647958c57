/*
 * Performs the two network steps of a check. ResolveHost asks getaddrinfo for IPv4 and IPv6
 * addresses and converts each to numeric text. CanConnect reports whether a TCP dial succeeds
 * within the timeout.
 */
#include "agent/components/dns_check/probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "agent/utils/net/dial.h"
#include "libs/base/text.h"

namespace tyvo::dns_check {

Result<std::vector<ResolvedAddress>> ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // On failure nothing was allocated, so there is nothing to free.
  if (status != 0) return Error(Format("lookup %s: %s", host, gai_strerror(status)));
  std::vector<ResolvedAddress> addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    // An address that inet_ntop cannot format is dropped without an error.
    if (inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) addresses.push_back({a->ai_family, text});
  }
  freeaddrinfo(found);
  return addresses;
}

bool CanConnect(const std::string& ipv4, const std::string& port, Duration timeout) {
  // Only success matters. The dialed connection is discarded with the result.
  return net::Dial("tcp", net::HostPort{ipv4, port}, timeout).ok();
}

}  // namespace tyvo::dns_check
