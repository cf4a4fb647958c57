// The HTTP router of the installation service: routes with handler chains, route groups with
// their own middlewares, engine-wide middlewares and a per-request context, over the server of
// server.h, which bounds what a client can hold and hands the router each request whose head has
// arrived. A POST route's body is read only once the route's guards (the middlewares before its
// handlers) let the request through.
//
// A chain runs its handlers in order. A handler may run the rest of the chain itself with
// `Next` (to do something after it), stop it with `AbortWithStatus`, or just return, which lets
// the next handler run.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "installation-service/kit/server.h"
#include "libs/base/error.h"

namespace tyvo::kit {

class Context;
using Handler = std::function<void(Context&)>;
using Json = nlohmann::ordered_json;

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
  // Fills the answer from the context after its chain ran.
  void Answer(httplib::Response& response) const;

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

class Engine;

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

  // Binds the listener (see Server::Bind).
  Error Bind(const std::string& host, int port) { return server_.Bind(host, port); }
  // Binds every address, IPv6 included ("::"); a machine without IPv6 gets every IPv4 address.
  Error BindEveryAddress(int port);
  int port() const { return server_.port(); }
  // Serves until Stop or until the listener fails (see Server::Serve).
  bool Serve() { return server_.Serve(); }
  // Ends Serve; safe from any thread, also before Serve began.
  void Stop() { server_.Stop(); }

 private:
  friend class RouteGroup;
  enum class Method { kGet, kPost };
  struct Route {
    Method method;
    std::string path;
    std::vector<Handler> chain;
  };
  // A route's chain: the engine's middlewares, the guards, the body read (POST), the handlers.
  void Add(Method method, std::string_view path, std::vector<Handler> guards, std::vector<Handler> handlers);
  // Runs the request's route, or answers 404 before its body is read when no route takes it.
  void Dispatch(const httplib::Request& request, httplib::Response& response, const BodySource& body) const;

  EngineOptions options_;
  std::vector<Handler> middlewares_;
  std::vector<Route> routes_;  // filled before Serve, only read while serving
  Server server_;
};

// The engine-wide recovery middleware: a handler that throws is answered 500 with no body,
// and the exception's text reaches no header.
Handler Recovery();

}  // namespace tyvo::kit
