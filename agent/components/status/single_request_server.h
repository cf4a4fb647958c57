// The diagnostic endpoint's HTTP server: cpp-httplib's routing and answers, with each accepted
// connection served here. A connection carries one request, which waits at most `request_wait`
// to begin; a request's Range is ignored, so every answer is whole and sent once (the library
// would otherwise build one part per range in memory); the connection is ended on every way out,
// an exception included, which then goes on to the task's runner.
#pragma once

#include <chrono>

#include <httplib.h>

namespace tyvo::status {

struct ConnectionTimes {
  std::chrono::milliseconds request_wait;   // from the connection to the request's first byte
  std::chrono::milliseconds read_timeout;   // each read of a request
  std::chrono::milliseconds write_timeout;  // each write of an answer
};

class SingleRequestServer final : public httplib::Server {
 public:
  explicit SingleRequestServer(ConnectionTimes times) : times_(times) {}

 private:
  bool process_and_close_socket(socket_t socket) override;
  // Whether a request begins on the socket before `request_wait` passes or the server stops.
  bool RequestArrives(socket_t socket) const;

  const ConnectionTimes times_;
};

}  // namespace tyvo::status
