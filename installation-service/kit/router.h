// The HTTP router of the installation service over cpp-httplib: routes with handler chains,
// route groups with their own middlewares, engine-wide middlewares, a per-request context, and
// a listener that shares its port with nobody.
//
// The listener serves one request per connection and bounds what a client can hold: the request
// (line, headers and body) must arrive within a deadline counted from the connection's acceptance,
// its head (line and headers) is read only up to a cap, a body is read only once the route's guards
// (the middlewares before its handlers) let the request through and never past a cap, and only so
// many accepted connections wait for a worker.
//
// A chain runs its handlers in order. A handler may run the rest of the chain itself with
// `Next` (to do something after it), stop it with `AbortWithStatus`, or just return, which lets
// the next handler run.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"
#include "libs/base/unique_fd.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tyvo::kit {

class Context;
using Handler = std::function<void(Context&)>;
using Json = nlohmann::ordered_json;
// Hands the request body's bytes, piece by piece, to a receiver that may refuse more (false);
// false when the body could not be read whole.
using BodySource = std::function<bool(const std::function<bool(const char*, std::size_t)>&)>;

class Context {
 public:
  Context(const httplib::Request& request, std::vector<Handler> chain, BodySource body = {});

  const httplib::Request& request() const { return request_; }
  std::string Method() const;
  // The request target as the client sent it (path and query, still percent-encoded).
  std::string Target() const;
  std::string Header(const std::string& name) const;
  // The request body: filled by the engine once the route's guards let the request through.
  const std::string& Body() const { return request_body_; }

  // Runs the handlers after the current one; returns when they are done or the chain stopped.
  void Next();
  void AbortWithStatus(int status);  // stops the chain; the answer has this status and no body
  bool IsAborted() const { return aborted_; }

  void Status(int status);  // the answer's status with no body
  void JSON(int status, const Json& body);
  int status() const { return status_; }
  const std::string& body() const { return body_; }
  const std::string& content_type() const { return content_type_; }

  void Set(const std::string& key, std::any value) { keys_[key] = std::move(value); }
  // The value of a key when it holds a T; nullptr otherwise.
  template <typename T>
  const T* Get(const std::string& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

  void AddError(Error error) { errors_.push_back(std::move(error)); }
  const std::vector<Error>& errors() const { return errors_; }

 private:
  friend class Engine;
  // Reads the body, at most `limit` bytes; otherwise stops the chain with 413 (too long) or 400.
  void ReadBody(std::size_t limit);

  const httplib::Request& request_;
  std::vector<Handler> chain_;
  BodySource body_source_;
  std::string request_body_;
  std::size_t next_ = 0;
  bool aborted_ = false;
  int status_ = 200;
  std::string body_;
  std::string content_type_;
  std::map<std::string, std::any> keys_;
  std::vector<Error> errors_;
};

struct EngineOptions {
  // Connections served at once. A slow client holds one for at most `request_timeout`; more
  // than a few workers keep the service answering while some are held that long.
  std::size_t threads = 8;
  // Accepted connections waiting for a worker, served first come first served. When this many
  // wait, the one waiting longest whose request head has not all arrived is closed to make room
  // for a new one; when every waiting one has its head, the new one is closed.
  std::size_t max_waiting_connections = 64;
  std::size_t max_body_bytes = 1 << 20;  // a longer body is answered 413, whatever its framing
  // The request line and headers together: past this the client is answered 431 and closed.
  std::size_t max_head_bytes = 32 << 10;
  // From the connection's acceptance, time waiting for a worker included, to the last byte of its
  // request (line, headers, body): a client that sends slower is cut off, without an answer while
  // its head is unfinished, and a connection taken past it gets only what it had already sent (a
  // whole request is served, anything less closed at once). The handlers' work is not counted.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};   // each read of a request
  std::chrono::milliseconds write_timeout{std::chrono::seconds(5)};  // each write of an answer
};

class Engine;
class BoundedServer;

// Routes below a prefix whose chains begin with the group's middlewares.
class RouteGroup {
 public:
  void GET(std::string_view path, std::vector<Handler> handlers);
  void POST(std::string_view path, std::vector<Handler> handlers);

 private:
  friend class Engine;
  RouteGroup(Engine& engine, std::string prefix, std::vector<Handler> middlewares)
      : engine_(engine), prefix_(std::move(prefix)), middlewares_(std::move(middlewares)) {}
  std::string Join(std::string_view path) const;

  Engine& engine_;
  std::string prefix_;
  std::vector<Handler> middlewares_;
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Middlewares that run first on every route registered after this call.
  void Use(Handler middleware);
  void GET(std::string_view path, std::vector<Handler> handlers);
  void POST(std::string_view path, std::vector<Handler> handlers);
  RouteGroup Group(std::string prefix, std::vector<Handler> middlewares);

  // Binds the listener (address reuse after a restart, no port sharing: a port in use fails).
  // Port 0 takes a free port. "::" also takes IPv4 connections.
  Error Bind(const std::string& host, int port);
  // Binds every address, IPv6 included ("::"); a machine without IPv6 gets every IPv4 address.
  Error BindEveryAddress(int port);
  int port() const { return port_; }
  // Serves until Stop or until the listener fails; true when Stop ended it. Connections still
  // waiting for a worker then are closed; those being served are finished.
  bool Serve();
  // Ends Serve; safe from any thread, also before Serve began.
  void Stop();

 private:
  friend class RouteGroup;
  enum class Method { kGet, kPost };
  struct Route {
    Method method;
    std::string path;
  };
  // A route's chain: the engine's middlewares, the guards, the body read (POST), the handlers.
  void Add(Method method, std::string_view path, std::vector<Handler> guards, std::vector<Handler> handlers);
  bool Routed(const httplib::Request& request) const;

  EngineOptions options_;
  std::unique_ptr<BoundedServer> server_;
  std::vector<Handler> middlewares_;
  std::vector<Route> routes_;
  int port_ = -1;
  std::atomic<bool> stop_asked_{false};
  UniqueFd wake_;  // an eventfd that Stop signals to end Serve's wait
};

// The engine-wide recovery middleware: a handler that throws is answered 500 with no body,
// and the exception's text reaches no header.
Handler Recovery();

}  // namespace tyvo::kit
