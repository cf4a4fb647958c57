#include "installation-service/kit/router.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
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

// The answer to a request whose head is longer than the cap.
constexpr std::string_view kHeadTooLong =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The listen backlog: connections the kernel completes while the listener is between two accepts.
constexpr int kBacklog = 64;

// A connection's socket whose reads all end by one deadline, each also bounded by the read
// time-out, and which hands out at most `max_head_bytes` before the request's head was read.
// A client too slow to send its head, or whose head is too long, gets no answer through it.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int socket, const EngineOptions& options, Clock::time_point deadline)
      : socket_(socket), options_(options), deadline_(deadline) {}

  bool is_readable() const override { return begin_ < end_ || PollFor(socket_, POLLIN, ReadWait()) > 0; }
  bool is_writable() const override { return PollFor(socket_, POLLOUT, options_.write_timeout) > 0; }

  ssize_t read(char* data, size_t size) override {
    if (timed_out_ || head_too_long_) return -1;
    if (begin_ == end_) {
      if (!is_readable()) {
        timed_out_ = true;
        return -1;
      }
      ssize_t n = Receive(buffer_, sizeof buffer_);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, end_ - begin_);
    if (!head_read_) {
      if (n > options_.max_head_bytes - head_bytes_) {
        head_too_long_ = true;
        return -1;
      }
      head_bytes_ += n;
    }
    std::memcpy(data, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  // A client cut off before its head was in gets no answer; a late body still gets its 400.
  ssize_t write(const char* data, size_t size) override {
    if (head_too_long_ || (timed_out_ && !head_read_)) return -1;
    return Send(data, size);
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

  // The request line and headers are in: what follows (a body) is bounded elsewhere.
  void HeadRead() { head_read_ = true; }
  bool head_too_long() const { return head_too_long_; }
  // Whether any answer bytes went out.
  bool answered() const { return answered_; }
  // Writes `text` whole, past the cut-off too.
  void Answer(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = Send(text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  std::chrono::milliseconds ReadWait() const { return std::min(options_.read_timeout, Until(deadline_)); }

  ssize_t Receive(char* data, std::size_t size) {
    for (;;) {
      ssize_t n = ::recv(socket_, data, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  ssize_t Send(const char* data, std::size_t size) {
    if (!is_writable()) return -1;
    for (;;) {
      ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
      if (n > 0) answered_ = true;
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  int socket_;
  const EngineOptions& options_;
  Clock::time_point deadline_;
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
  std::size_t head_bytes_ = 0;
  bool head_read_ = false;
  bool head_too_long_ = false;
  bool timed_out_ = false;
  bool answered_ = false;
};

// An accepted connection and the time by which its request must be in.
struct Accepted {
  int socket;
  Clock::time_point deadline;
};

// The accepted connections waiting for a worker, first come first served, at most `capacity`.
// It owns their sockets until they are taken.
class WaitingRoom {
 public:
  WaitingRoom(std::size_t capacity, std::size_t max_head_bytes)
      : capacity_(std::max<std::size_t>(capacity, 1)), peek_(max_head_bytes) {}
  ~WaitingRoom() { Close(); }
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // Lets `connection` wait. In a full room, the connection waiting longest whose request head has
  // not all arrived is closed to make room; when every one has its head, `connection` is closed.
  void Enter(Accepted connection) {
    std::lock_guard lock(mu_);
    if (!closed_ && waiting_.size() >= capacity_) {
      auto unfinished = std::find_if(waiting_.begin(), waiting_.end(),
                                     [this](const Accepted& waiting) { return !HeadArrived(waiting.socket); });
      if (unfinished != waiting_.end()) {
        ::close(unfinished->socket);
        waiting_.erase(unfinished);
      }
    }
    if (closed_ || waiting_.size() >= capacity_) {
      ::close(connection.socket);
      return;
    }
    waiting_.push_back(connection);
    ready_.notify_one();
  }

  // The next connection, whose socket the caller now owns; none once the room is closed.
  std::optional<Accepted> Take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    Accepted next = waiting_.front();
    waiting_.pop_front();
    return next;
  }

  // Closes the waiting connections and ends every Take.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (const Accepted& waiting : waiting_) ::close(waiting.socket);
    waiting_.clear();
    ready_.notify_all();
  }

 private:
  // Whether the connection's bytes so far hold a whole request head (they end with an empty line).
  bool HeadArrived(int socket) {
    ssize_t n = ::recv(socket, peek_.data(), peek_.size(), MSG_PEEK | MSG_DONTWAIT);
    return n > 0 &&
           std::string_view(peek_.data(), static_cast<std::size_t>(n)).find("\n\r\n") != std::string_view::npos;
  }

  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Accepted> waiting_;
  bool closed_ = false;
  std::vector<char> peek_;  // used under mu_
};

bool AcceptFailureIsLasting(int error) {
  return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT;
}

bool AcceptFailureIsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

// cpp-httplib's server, whose listening socket the engine accepts on itself; each connection is
// served one request through a DeadlineStream.
class BoundedServer final : public httplib::Server {
 public:
  explicit BoundedServer(const EngineOptions& options) : options_(options) {}

  int listener() const { return svr_sock_; }
  // The listening socket, which the caller now owns.
  int ReleaseListener() { return svr_sock_.exchange(INVALID_SOCKET); }

  // Serves the connection's one request and closes it.
  void Serve(const Accepted& connection) {
    bool answered = false;
    {
      DeadlineStream stream(connection.socket, options_, connection.deadline);
      bool closed = false;
      process_request(stream, true, closed, [&stream](httplib::Request&) { stream.HeadRead(); });
      if (stream.head_too_long()) {
        logging::Logger().Warning("request refused: its head is longer than %d bytes", options_.max_head_bytes);
        stream.Answer(kHeadTooLong);
      }
      answered = stream.answered();
    }
    // The answer is out; what the client still sends (an unread body) is read and dropped for
    // a short while, so that the close does not reset the connection under the answer.
    if (answered) {
      ::shutdown(connection.socket, SHUT_WR);
      auto linger_end = Clock::now() + std::min<std::chrono::milliseconds>(kLinger, options_.read_timeout);
      char drop[4096];
      while (PollFor(connection.socket, POLLIN, Until(linger_end)) > 0 &&
             ::recv(connection.socket, drop, sizeof drop, 0) > 0) {
      }
    }
    ::close(connection.socket);
  }

 private:
  const EngineOptions& options_;
};

namespace {

// The bounds on a blocking send (a write that poll said could go, but not all of it).
void BoundSends(int socket, std::chrono::milliseconds wait) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  timeval bound{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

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

Engine::Engine(EngineOptions options)
    : options_(options),
      server_(std::make_unique<BoundedServer>(options_)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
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

Engine::~Engine() {
  Stop();
  if (int listener = server_->ReleaseListener(); listener != INVALID_SOCKET) ::close(listener);
}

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
  const int listener = server_->listener();
  if (listener == INVALID_SOCKET || !wake_.valid()) return stop_asked_;
  // Non-blocking: a connection that is gone between the poll and the accept must not stop the loop.
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  ::listen(listener, kBacklog);
  WaitingRoom room(options_.max_waiting_connections, options_.max_head_bytes);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < std::max<std::size_t>(options_.threads, 1); ++i) {
    workers.emplace_back([this, &room] {
      while (std::optional<Accepted> connection = room.Take()) server_->Serve(*connection);
    });
  }
  while (!stop_asked_) {
    pollfd entries[] = {{listener, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[1].revents != 0) continue;
    if ((entries[0].revents & POLLNVAL) != 0) break;
    int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (AcceptFailureIsLasting(errno)) break;
      // Out of descriptors or memory: the connection stays in the backlog for a moment.
      if (AcceptFailureIsShortage(errno)) PollFor(wake_.get(), POLLIN, std::chrono::milliseconds(10));
      continue;
    }
    // Counted from here, time waiting for a worker included.
    Accepted connection{socket, Clock::now() + options_.request_timeout};
    BoundSends(socket, options_.write_timeout);
    room.Enter(connection);
  }
  room.Close();
  for (std::thread& worker : workers) worker.join();
  if (int released = server_->ReleaseListener(); released != INVALID_SOCKET) ::close(released);
  return stop_asked_;
}

void Engine::Stop() {
  stop_asked_ = true;
  if (wake_.valid()) {
    std::uint64_t one = 1;
    ssize_t written = ::write(wake_.get(), &one, sizeof one);
    (void)written;  // the counter cannot overflow from ones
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
