/*
 * Parses "host:port" text and opens connected sockets: SplitHostPort and PortNumber check address
 * text, Dial resolves the host with getaddrinfo and tries each address in turn, and ConnectWithin
 * bounds each connect by making the socket non-blocking, polling for writability and restoring the
 * original flags on success.
 */
#include "agent/utils/net/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "libs/base/text.h"

namespace tyvo::net {

namespace {

// Connects `fd` to `address`, waiting at most `timeout`; 0 or the error number.
int ConnectWithin(int fd, const sockaddr* address, socklen_t length, Duration timeout) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  int result = 0;
  if (connect(fd, address, length) != 0) {
    result = errno;
    // EINPROGRESS means the connection is under way and must be waited for; any other error is
    // returned as it is.
    if (result == EINPROGRESS) {
      pollfd waiting{fd, POLLOUT, 0};
      auto deadline = std::chrono::steady_clock::now() + timeout;
      int ready;
      do {
        // The time left is recomputed after each interrupted poll and rounded up to whole
        // milliseconds, then clamped at 0 because a negative poll timeout would wait without end.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ready = poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      } while (ready < 0 && errno == EINTR);
      socklen_t size = sizeof result;
      if (ready == 0) {
        result = ETIMEDOUT;
      } else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
        result = errno;
      }
    }
  }
  // Blocking mode is restored only on success; a failed socket is dropped by Dial.
  if (result == 0 && fcntl(fd, F_SETFL, flags) < 0) result = errno;
  return result;
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view address) {
  // The last colon splits, so "[::1]:80" gives host "[::1]" before its brackets are removed, while
  // "::1:80" leaves host "::1", whose colons are refused.
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error(Format("address %s: missing port in address", address));
  HostPort split{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
  if (split.host.size() >= 2 && split.host.front() == '[' && split.host.back() == ']') {
    split.host = split.host.substr(1, split.host.size() - 2);
  } else if (split.host.find_first_of(":[]") != std::string::npos) {
    return Error(Format("address %s: too many colons in address", address));
  }
  return split;
}

std::optional<int> PortNumber(std::string_view port) {
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars must use every character; "-1" parses but fails the range check.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) {
    return std::nullopt;
  }
  return number;
}

Result<UniqueFd> Dial(std::string_view network, const HostPort& address, Duration timeout) {
  std::string target = Format("dial %s %s:%s", network, address.host, address.port);
  if (network != "tcp" && network != "udp") return Error(Format("%s: unknown network", target));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = network == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* found = nullptr;
  const char* host = address.host.empty() ? nullptr : address.host.c_str();
  if (int status = getaddrinfo(host, address.port.c_str(), &hints, &found); status != 0) {
    return Error(Format("%s: lookup %s: %s", target, address.host, gai_strerror(status)));
  }
  // Reported when no address gives an error of its own.
  int last_error = EADDRNOTAVAIL;
  UniqueFd connected;
  // The loop stops at the first address that connects; earlier failures leave only the last error.
  for (addrinfo* a = found; a != nullptr && !connected.valid(); a = a->ai_next) {
    UniqueFd fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {
      last_error = errno;
      continue;
    }
    last_error = ConnectWithin(fd.get(), a->ai_addr, a->ai_addrlen, timeout);
    if (last_error == 0) connected = std::move(fd);
  }
  freeaddrinfo(found);
  if (!connected.valid()) {
    // ETIMEDOUT from ConnectWithin reads as "i/o timeout"; other errors use the system text.
    const char* reason = last_error == ETIMEDOUT ? "i/o timeout" : std::strerror(last_error);
    return Error(Format("%s: %s", target, reason));
  }
  return connected;
}

}  // namespace tyvo::net
