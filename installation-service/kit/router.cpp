// The router: routes, groups, chains and the request context (see router.h).
#include "installation-service/kit/router.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "installation-service/kit/log.h"
#include "libs/base/text.h"
#include "libs/json_fields/write.h"

namespace tyvo::kit {

Context::Context(const httplib::Request& request, std::vector<Handler> chain, BodySource body)
    : request_(request), chain_(std::move(chain)), body_source_(std::move(body)) {}

std::string Context::Method() const { return request_.method; }
std::string Context::Target() const { return request_.target; }
std::string Context::Header(const std::string& name) const { return request_.get_header_value(name); }
// Without a body source (every GET route) the body stays empty and the chain goes on. On any
// outcome but kWhole the partly read body is dropped and the chain stops: kTooLong answers 413,
// kInvalid and kCut answer 400.
void Context::ReadBody(std::size_t limit) {
  if (!body_source_) return;
  const BodyOutcome outcome = body_source_(request_body_);
  if (outcome == BodyOutcome::kWhole) return;
  request_body_.clear();
  std::string reason = outcome == BodyOutcome::kTooLong   ? Format("longer than %d bytes", limit)
                       : outcome == BodyOutcome::kInvalid ? "invalid framing"
                                                          : "not read whole";
  RequestLogger(*this).Warning("request body refused: %s", reason);
  AbortWithStatus(outcome == BodyOutcome::kTooLong ? 413 : 400);
}

// Content is set only when a body exists; Status and AbortWithStatus clear it, so their answers
// carry the status alone.
void Context::Answer(httplib::Response& response) const {
  response.status = status_;
  if (!body_.empty()) response.set_content(body_, content_type_);
}

// The index is shared by nested calls and advanced before each handler runs. A handler that calls
// Next runs the rest itself, so when it returns the outer loop finds the index at the end and runs
// nothing twice.
void Context::Next() {
  while (!aborted_ && next_ < chain_.size()) {
    Handler& handler = chain_[next_++];
    handler(*this);
  }
}

void Context::AbortWithStatus(int status) {
  Status(status);
  aborted_ = true;
}

void Context::Status(int status) {
  status_ = status;
  body_.clear();
  content_type_.clear();
}

void Context::JSON(int status, const Json& body) {
  status_ = status;
  body_ = json::Text(body);
  content_type_ = "application/json; charset=utf-8";
}

// Exactly one slash joins prefix and path: "/api" with "/x" and "/api/" with "x" both give
// "/api/x"; an empty prefix with "x" gives "/x".
std::string RouteGroup::Join(std::string_view path) const {
  std::string joined = prefix_;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += path.starts_with('/') ? path.substr(1) : path;
  return joined;
}

void RouteGroup::GET(std::string_view path, std::vector<Handler> handlers) {
  // The group's middlewares go in as guards: after the engine's middlewares and, for POST, before
  // the body read.
  engine_.Add(Engine::Method::kGet, Join(path), middlewares_, std::move(handlers));
}

void RouteGroup::POST(std::string_view path, std::vector<Handler> handlers) {
  engine_.Add(Engine::Method::kPost, Join(path), middlewares_, std::move(handlers));
}

// The server keeps a reference to the options, so it is given the member copy, which is built
// first.
Engine::Engine(EngineOptions options)
    : options_(options),
      server_(options_, [this](const httplib::Request& request, httplib::Response& response, const BodySource& body) {
        Dispatch(request, response, body);
      }) {}

Engine::~Engine() = default;

// Add copies the middlewares into each chain when the route is registered, so a route added
// earlier never gets this one.
void Engine::Use(Handler middleware) { middlewares_.push_back(std::move(middleware)); }

void Engine::GET(std::string_view path, std::vector<Handler> handlers) {
  Add(Method::kGet, path, {}, std::move(handlers));
}
void Engine::POST(std::string_view path, std::vector<Handler> handlers) {
  Add(Method::kPost, path, {}, std::move(handlers));
}

RouteGroup Engine::Group(std::string prefix, std::vector<Handler> middlewares) {
  return RouteGroup(*this, std::move(prefix), std::move(middlewares));
}

void Engine::Dispatch(const httplib::Request& request, httplib::Response& response, const BodySource& body) const {
  // HEAD is served by GET routes; every method but GET and HEAD is classed as POST and then
  // refused below unless it is POST itself.
  Method method = request.method == "GET" || request.method == "HEAD" ? Method::kGet : Method::kPost;
  // The first registered route with the method and path wins; a later duplicate is never reached.
  auto route = std::find_if(routes_.begin(), routes_.end(), [&](const Route& candidate) {
    return candidate.method == method && candidate.path == request.path;
  });
  if ((method == Method::kPost && request.method != "POST") || route == routes_.end()) {
    response.status = 404;
    return;
  }
  // Only POST chains get the body source, so a GET route never reads a body.
  Context context(request, route->chain, method == Method::kPost ? body : BodySource());
  context.Next();
  context.Answer(response);
}

void Engine::Add(Method method, std::string_view path, std::vector<Handler> guards, std::vector<Handler> handlers) {
  std::vector<Handler> chain = middlewares_;
  chain.insert(chain.end(), guards.begin(), guards.end());
  if (method == Method::kPost) {
    chain.push_back([limit = options_.max_body_bytes](Context& context) { context.ReadBody(limit); });
  }
  chain.insert(chain.end(), handlers.begin(), handlers.end());
  routes_.push_back(Route{method, std::string(path), std::move(chain)});
}

Error Engine::BindEveryAddress(int port) {
  // The IPv6 wildcard is tried first; when it fails, the IPv4 attempt's error is the one returned.
  if (Bind("::", port).ok()) return Error();
  return Bind("0.0.0.0", port);
}

// Only handlers after this one are covered, so it belongs among the first middlewares, added with
// Use before any route.
Handler Recovery() {
  return [](Context& context) {
    try {
      context.Next();
    } catch (const std::exception& failure) {
      RequestLogger(context).Error("recovered from a failed handler: %s", failure.what());
      context.AbortWithStatus(500);
    } catch (...) {
      RequestLogger(context).Error("recovered from a failed handler");
      context.AbortWithStatus(500);
    }
  };
}

}  // namespace tyvo::kit
