// The HTTP server under the installation service's router: it owns the listening socket, the
// waiting room in front of the workers and the reading of each request, and hands every request
// whose head has arrived to one handler. The router (routes, chains, context) sits on top.
//
// One request per connection, and what a client can hold is bounded: the request (line, headers
// and body) must arrive within a deadline counted from the connection's acceptance, its head is
// read only up to a cap, its body only when the handler asks for it and never past a cap. A
// connection waits in the room, not in a worker, until its head has arrived; while the room is
// full, new connections wait in the kernel's listen backlog. After an answer, the wait for the
// client's close is the room's, not a worker's. The room and the set of answered connections that
// wait for their client's close are sized from the process's descriptor limit, so that the store,
// the log and the programs the service runs always find descriptors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "libs/base/error.h"
#include "libs/base/unique_fd.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tyvo::kit {

struct EngineOptions {
  // Requests served at once. A worker only serves a request whose head has arrived, so a slow
  // client holds one only while its body is late.
  std::size_t threads = 8;
  // Accepted connections in the room: those whose head is still arriving and those waiting for a
  // worker. While the room is full the listener is left alone and new connections wait in the
  // kernel's backlog; only when a connection in it has sent no whole head for a tenth of
  // `request_timeout` is the longest-waiting such one closed to let a new one in. A connection
  // with a whole head is never closed to make way (so the room may hold one more for a moment).
  // A descriptor limit too low for the room and the lingering set shrinks both (see
  // `descriptor_reserve`), and running out of descriptors at an accept counts as a full room.
  std::size_t max_waiting_connections = 512;
  // The descriptor limit the room and the lingering set are sized from; 0: the process's
  // (RLIMIT_NOFILE) when Serve begins.
  std::size_t descriptor_limit = 0;
  // Descriptors the room and the lingering set leave free for everything else besides the workers'
  // connections (one each): the store's file and journal, the log, the listener, the files a
  // request opens and the programs the service runs (a few pipes each). Under the limit less the
  // reserve and the workers, the room takes two thirds of what is left and the lingering set one
  // third, each at least one place.
  std::size_t descriptor_reserve = 64;
  // A longer body is answered 413 before it is read or parsed, whatever its framing. The largest
  // real document (four service addresses and tokens, the MQTT and cloud-configuration overrides,
  // the Wi-Fi and cellular names, and the endpoint list at 20 bytes an address) is a few KB to
  // tens of KB even with long tokens and every byte escaped; 64 KiB leaves room for that and
  // bounds what a parse of one body may cost.
  std::size_t max_body_bytes = 64 << 10;
  // The request line and headers together: past this the client is answered 431 and closed.
  std::size_t max_head_bytes = 32 << 10;
  // From the connection's acceptance, time in the room included, to the last byte of its request
  // (line, headers, body): a client whose head is not in by then is closed without an answer, one
  // whose body is late is answered 400. A connection whose head arrived in time is served unless
  // the server stops before a worker took it (see Server::Serve).
  // A client that waits for "100 Continue" has, once told, the read time-out (at most this much)
  // for its body even when its wait for a worker took most of its deadline.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};   // each read of a body
  std::chrono::milliseconds write_timeout{std::chrono::seconds(5)};  // each write of an answer
};

// What reading a request's body gave.
enum class BodyOutcome {
  kWhole,    // the body is read whole (possibly empty)
  kTooLong,  // its declared length, a chunk size or the chunks so far pass the cap
  kInvalid,  // a length, a chunk or a transfer coding that cannot be read
  kCut,      // the client stopped sending, or too late
};
// Reads the request's body into `body`. A client that asked to wait for "100 Continue" is told
// to go on only now, so that whatever ran before (a token check) can refuse it first.
using BodySource = std::function<BodyOutcome(std::string& body)>;
// Answers one request from its head; its body is read only through the source.
using RequestHandler = std::function<void(const httplib::Request&, httplib::Response&, const BodySource&)>;

class HeadServer;

class Server {
 public:
  Server(const EngineOptions& options, RequestHandler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listener (address reuse after a restart, no port sharing: a port in use fails).
  // Port 0 takes a free port. "::" also takes IPv4 connections.
  Error Bind(const std::string& host, int port);
  int port() const { return port_; }
  // Serves until Stop or until the listener fails; true when Stop ended it. Connections still in
  // the room then are closed unanswered, whole heads waiting for a worker included, and so are
  // answered ones waiting for their client's close; the requests being served are finished.
  bool Serve();
  // Ends Serve; safe from any thread, also before Serve began.
  void Stop();

 private:
  const EngineOptions& options_;
  std::unique_ptr<HeadServer> http_;
  int port_ = -1;
  std::atomic<bool> stop_asked_{false};
  UniqueFd wake_;  // an eventfd that Stop and the workers signal to wake the room's poll
};

}  // namespace tyvo::kit
