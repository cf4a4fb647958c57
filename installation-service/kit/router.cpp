#include "installation-service/kit/router.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "installation-service/kit/log.h"
#include "libs/base/text.h"

namespace tyvo::kit {

Context::Context(const httplib::Request& request, std::vector<Handler> chain)
    : request_(request), chain_(std::move(chain)) {}

std::string Context::Method() const { return request_.method; }
std::string Context::Target() const { return request_.target; }
std::string Context::Header(const std::string& name) const { return request_.get_header_value(name); }
const std::string& Context::Body() const { return request_.body; }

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
  body_ = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  content_type_ = "application/json; charset=utf-8";
}

std::string RouteGroup::Join(std::string_view path) const {
  std::string joined = prefix_;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += path.starts_with('/') ? path.substr(1) : path;
  return joined;
}

std::vector<Handler> RouteGroup::Chain(std::vector<Handler> handlers) const {
  std::vector<Handler> chain = middlewares_;
  chain.insert(chain.end(), handlers.begin(), handlers.end());
  return chain;
}

void RouteGroup::GET(std::string_view path, std::vector<Handler> handlers) {
  engine_.GET(Join(path), Chain(std::move(handlers)));
}

void RouteGroup::POST(std::string_view path, std::vector<Handler> handlers) {
  engine_.POST(Join(path), Chain(std::move(handlers)));
}

Engine::Engine(EngineOptions options) : server_(std::make_unique<httplib::Server>()) {
  std::size_t threads = options.threads == 0 ? 1 : options.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_payload_max_length(options.max_body_bytes);
  // cpp-httplib also sets SO_REUSEPORT, which lets a second server bind the same port and take
  // its requests.
  server_->set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A last guard: cpp-httplib's own answer to an exception copies its text into a header.
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    response.status = 500;
    response.headers.clear();
    response.body.clear();
  });
}

Engine::~Engine() { Stop(); }

void Engine::Use(Handler middleware) { middlewares_.push_back(std::move(middleware)); }

void Engine::GET(std::string_view path, std::vector<Handler> handlers) { Add(Method::kGet, path, std::move(handlers)); }
void Engine::POST(std::string_view path, std::vector<Handler> handlers) {
  Add(Method::kPost, path, std::move(handlers));
}

RouteGroup Engine::Group(std::string prefix, std::vector<Handler> middlewares) {
  return RouteGroup(*this, std::move(prefix), std::move(middlewares));
}

void Engine::Add(Method method, std::string_view path, std::vector<Handler> handlers) {
  std::vector<Handler> chain = middlewares_;
  chain.insert(chain.end(), handlers.begin(), handlers.end());
  auto serve = [chain = std::move(chain)](const httplib::Request& request, httplib::Response& response) {
    Context context(request, chain);
    context.Next();
    response.status = context.status();
    if (!context.body().empty()) response.set_content(context.body(), context.content_type());
  };
  // The path is matched whole as a regular expression: escape everything but letters and digits.
  std::string pattern;
  for (char c : path) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/') pattern += '\\';
    pattern += c;
  }
  if (method == Method::kGet) {
    server_->Get(pattern, serve);
  } else {
    server_->Post(pattern, serve);
  }
}

Error Engine::Bind(const std::string& host, int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, port) ? port : -1;
  }
  if (port_ < 0) return Error(Format("listen tcp %s:%d: cannot bind the address", host, port));
  return Error();
}

bool Engine::Serve() {
  serving_ = true;
  if (!stop_asked_) server_->listen_after_bind();
  serving_ = false;
  return stop_asked_;
}

void Engine::Stop() {
  stop_asked_ = true;
  // A stop that comes while the server is between Serve's start and its loop would be lost.
  while (serving_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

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
