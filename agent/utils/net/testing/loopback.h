// Test helpers: loopback sockets on free ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "libs/base/unique_fd.h"

namespace tyvo::net::testing {

// A socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to a free loopback port, listening when
// asked. `*port` gets the port.
inline UniqueFd LoopbackSocket(int type, int* port, bool listening = false) {
  UniqueFd fd(socket(AF_INET, type, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (listening && listen(fd.get(), 8) != 0)) {
    return UniqueFd();
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A loopback TCP port that was free a moment ago: nobody listens on it.
inline int FreeTcpPort() {
  int port = 0;
  LoopbackSocket(SOCK_STREAM, &port);
  return port;
}

}  // namespace tyvo::net::testing
