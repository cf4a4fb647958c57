#include "installation-service/kit/router.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "installation-service/kit/log.h"
#include "libs/base/text.h"
#include "libs/json_fields/write.h"

namespace tyvo::kit {

namespace {

using Clock = std::chrono::steady_clock;

// How long a closed answer waits for the client to stop sending: bytes still arriving after the
// close would reset the connection and could destroy the answer before the client read it.
constexpr auto kLinger = std::chrono::milliseconds(500);

int PollFor(int socket, short events, std::chrono::milliseconds wait) {
  pollfd entry{socket, events, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

std::chrono::milliseconds Until(Clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

void NameOf(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// A connection's socket whose reads all end by one deadline, each also bounded by the read
// time-out.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int socket, const EngineOptions& options)
      : socket_(socket), options_(options), deadline_(Clock::now() + options.request_timeout) {}

  bool is_readable() const override { return begin_ < end_ || PollFor(socket_, POLLIN, ReadWait()) > 0; }
  bool is_writable() const override { return PollFor(socket_, POLLOUT, options_.write_timeout) > 0; }

  ssize_t read(char* data, size_t size) override {
    if (begin_ == end_) {
      if (!is_readable()) return -1;
      ssize_t n = Receive(buffer_, sizeof buffer_);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* data, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) NameOf(address, length, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) NameOf(address, length, ip, port);
  }
  int socket() const override { return socket_; }

 private:
  std::chrono::milliseconds ReadWait() const { return std::min(options_.read_timeout, Until(deadline_)); }

  ssize_t Receive(char* data, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(socket_, data, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  int socket_;
  const EngineOptions& options_;
  Clock::time_point deadline_;
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
};

// cpp-httplib's server with its connections served by DeadlineStream, one request each.
class BoundedServer final : public httplib::Server {
 public:
  explicit BoundedServer(const EngineOptions& options) : options_(options) {}

 private:
  bool process_and_close_socket(int socket) override {
    bool served = false;
    {
      DeadlineStream stream(socket, options_);
      bool closed = false;
      served = process_request(stream, true, closed, nullptr);
    }
    // The answer is out; what the client still sends (an unread body) is read and dropped for
    // a short while, so that the close does not reset the connection under the answer.
    ::shutdown(socket, SHUT_WR);
    auto linger_end = Clock::now() + std::min<std::chrono::milliseconds>(kLinger, options_.read_timeout);
    char drop[4096];
    while (PollFor(socket, POLLIN, Until(linger_end)) > 0 && ::recv(socket, drop, sizeof drop, 0) > 0) {
    }
    ::close(socket);
    return served;
  }

  const EngineOptions& options_;
};

}  // namespace

Context::Context(const httplib::Request& request, std::vector<Handler> chain, BodySource body)
    : request_(request), chain_(std::move(chain)), body_source_(std::move(body)) {}

std::string Context::Method() const { return request_.method; }
std::string Context::Target() const { return request_.target; }
std::string Context::Header(const std::string& name) const { return request_.get_header_value(name); }
void Context::ReadBody(std::size_t limit) {
  // A request with neither a length nor a transfer coding has no body.
  bool has_length = request_.has_header("Content-Length");
  if (!body_source_ || (!has_length && !request_.has_header("Transfer-Encoding"))) return;
  logging::Logger log = RequestLogger(*this);
  if (has_length) {
    std::string text = request_.get_header_value("Content-Length");
    std::uint64_t length = 0;
    bool number = !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
    if (number) length = std::stoull(text);
    if (!number || length > limit) {
      log.Warning("request body refused: %s", number ? Format("longer than %d bytes", limit) : "invalid length");
      AbortWithStatus(number ? 413 : 400);
      return;
    }
  }
  bool too_long = false;
  bool whole = body_source_([&](const char* data, std::size_t size) {
    if (size > limit - request_body_.size()) {
      too_long = true;
      return false;
    }
    request_body_.append(data, size);
    return true;
  });
  if (too_long) {
    log.Warning("request body refused: %s", Format("longer than %d bytes", limit));
    request_body_.clear();
    AbortWithStatus(413);
  } else if (!whole) {
    log.Warning("request body refused: %s", "not read whole");
    request_body_.clear();
    AbortWithStatus(400);
  }
}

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

std::string RouteGroup::Join(std::string_view path) const {
  std::string joined = prefix_;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += path.starts_with('/') ? path.substr(1) : path;
  return joined;
}

void RouteGroup::GET(std::string_view path, std::vector<Handler> handlers) {
  engine_.Add(Engine::Method::kGet, Join(path), middlewares_, std::move(handlers));
}

void RouteGroup::POST(std::string_view path, std::vector<Handler> handlers) {
  engine_.Add(Engine::Method::kPost, Join(path), middlewares_, std::move(handlers));
}

Engine::Engine(EngineOptions options) : options_(options), server_(std::make_unique<BoundedServer>(options_)) {
  std::size_t threads = options_.threads == 0 ? 1 : options_.threads;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_payload_max_length(options_.max_body_bytes);
  // cpp-httplib also sets SO_REUSEPORT, which lets a second server bind the same port and take
  // its requests. An IPv6 listener also takes IPv4 connections.
  server_->set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int family = 0;
    socklen_t length = sizeof family;
    if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) == 0 && family == AF_INET6) {
      int no = 0;
      ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
  });
  // A request that no route takes is answered before its body is read.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (Routed(request)) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 404;
    return httplib::Server::HandlerResponse::Handled;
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

void Engine::GET(std::string_view path, std::vector<Handler> handlers) {
  Add(Method::kGet, path, {}, std::move(handlers));
}
void Engine::POST(std::string_view path, std::vector<Handler> handlers) {
  Add(Method::kPost, path, {}, std::move(handlers));
}

RouteGroup Engine::Group(std::string prefix, std::vector<Handler> middlewares) {
  return RouteGroup(*this, std::move(prefix), std::move(middlewares));
}

bool Engine::Routed(const httplib::Request& request) const {
  Method method = request.method == "GET" || request.method == "HEAD" ? Method::kGet : Method::kPost;
  if (method == Method::kPost && request.method != "POST") return false;
  return std::any_of(routes_.begin(), routes_.end(),
                     [&](const Route& route) { return route.method == method && route.path == request.path; });
}

void Engine::Add(Method method, std::string_view path, std::vector<Handler> guards, std::vector<Handler> handlers) {
  std::vector<Handler> chain = middlewares_;
  chain.insert(chain.end(), guards.begin(), guards.end());
  if (method == Method::kPost) {
    chain.push_back([limit = options_.max_body_bytes](Context& context) { context.ReadBody(limit); });
  }
  chain.insert(chain.end(), handlers.begin(), handlers.end());
  auto answer = [](Context& context, httplib::Response& response) {
    context.Next();
    response.status = context.status();
    if (!context.body().empty()) response.set_content(context.body(), context.content_type());
  };
  routes_.push_back(Route{method, std::string(path)});
  // The path is matched whole as a regular expression: escape everything but letters and digits.
  std::string pattern;
  for (char c : path) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/') pattern += '\\';
    pattern += c;
  }
  if (method == Method::kGet) {
    server_->Get(pattern,
                 [chain = std::move(chain), answer](const httplib::Request& request, httplib::Response& response) {
                   Context context(request, chain);
                   answer(context, response);
                 });
  } else {
    // The body is left to the chain, which reads it after the guards.
    server_->Post(
        pattern, [chain = std::move(chain), answer](const httplib::Request& request, httplib::Response& response,
                                                    const httplib::ContentReader& reader) {
          Context context(request, chain, [&reader](const std::function<bool(const char*, std::size_t)>& receiver) {
            return reader(receiver);
          });
          answer(context, response);
        });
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

Error Engine::BindEveryAddress(int port) {
  if (Bind("::", port).ok()) return Error();
  return Bind("0.0.0.0", port);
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
