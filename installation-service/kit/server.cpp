// The HTTP server under the router (see server.h): the accepting thread with its waiting room, and
// the workers that serve one request each through cpp-httplib.
#include "installation-service/kit/server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installation-service/kit/deadline_stream.h"
#include "installation-service/kit/log.h"
#include "installation-service/kit/request_head.h"
#include "installation-service/kit/waiting_room.h"
#include "libs/base/text.h"

namespace tyvo::kit {

namespace {

// The answer to a request whose head is longer than the cap.
constexpr std::string_view kHeadTooLong =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The listen backlog: while the room is full, new connections wait here, in the kernel (which
// bounds it by its own setting, net.core.somaxconn).
constexpr int kBacklog = SOMAXCONN;

// At most so many connections are accepted between two looks at the room's connections.
constexpr int kAcceptsPerRound = 64;

// The answer to a request whose head is malformed or framed ambiguously.
constexpr std::string_view kBadHead = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The stream and head of the request that this worker thread is serving, for its body source.
struct Serving {
  DeadlineStream* stream = nullptr;
  const RequestHead* head = nullptr;
};
thread_local Serving serving;

bool AcceptFailureIsLasting(int error) {
  return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT;
}

bool AcceptFailureIsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The bounds on a blocking send (a write that poll said could go, but not all of it).
void BoundSends(int socket, std::chrono::milliseconds wait) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  timeval bound{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

}  // namespace

// cpp-httplib's server, whose listening socket the server accepts on itself: it reads a request's
// head and writes its answer through a DeadlineStream and hands every request to the one handler.
class HeadServer final : public httplib::Server {
 public:
  HeadServer(const EngineOptions& options, RequestHandler handler) : options_(options), handler_(std::move(handler)) {
    // cpp-httplib also sets SO_REUSEPORT, which lets a second server bind the same port and take
    // its requests. An IPv6 listener also takes IPv4 connections.
    set_socket_options([](int socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      int family = 0;
      socklen_t length = sizeof family;
      if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) == 0 && family == AF_INET6) {
        int no = 0;
        ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      }
    });
    // Every request goes to the handler before cpp-httplib would read a body: the body is read
    // only through the source, by the server's own reading.
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      DeadlineStream* stream = serving.stream;
      const RequestHead* head = serving.head;
      BodySource body = [this, stream, head](std::string& into) {
        if (stream == nullptr || head == nullptr) return BodyOutcome::kCut;
        return ReadRequestBody(*stream, head->framing, options_.max_body_bytes, into);
      };
      handler_(request, response, body);
      return httplib::Server::HandlerResponse::Handled;
    });
    // A last guard: cpp-httplib's own answer to an exception copies its text into a header.
    set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
      response.status = 500;
      response.headers.clear();
      response.body.clear();
    });
  }

  int listener() const { return svr_sock_; }
  // The listening socket, which the caller now owns.
  int ReleaseListener() { return svr_sock_.exchange(INVALID_SOCKET); }

  struct Served {
    bool answered;     // whether any answer went out
    std::size_t owed;  // what the client may still send (see DeadlineStream::Owed)
  };
  // Serves the connection's one request. A failure while serving it (out of memory while an
  // answer is built, say) ends this connection alone: nothing answered, and the caller closes it.
  Served Serve(ArrivedRequest& connection) {
    try {
      return ServeRequest(connection);
    } catch (const std::exception& failure) {
      serving = Serving{};
      logging::Logger().Error("serving a request failed: %s", failure.what());
    } catch (...) {
      serving = Serving{};
      logging::Logger().Error("serving a request failed");
    }
    return Served{false, 0};
  }

 private:
  Served ServeRequest(ArrivedRequest& connection) {
    // The server reads the head itself, values as sent, and alone decides the framing; cpp-httplib
    // gets the head as read, without Range: every answer is whole, once.
    std::optional<RequestHead> head;
    std::string forwarded = std::move(connection.arrived);
    if (std::size_t end = forwarded.find("\n\r\n"); end != std::string::npos && end + 3 <= options_.max_head_bytes) {
      Result<RequestHead> read = ParseRequestHead(std::string_view(forwarded).substr(0, end + 3));
      if (!read.ok()) {
        logging::Logger().Warning("request refused: %s", read.error());
        DeadlineStream stream(connection.socket.get(), options_, connection.deadline, "");
        stream.Answer(kBadHead);
        return Served{stream.answered(), 0};
      }
      head = std::move(read).value();
      std::erase_if(head->fields, [](const HeaderField& field) { return SameName(field.name, "Range"); });
      forwarded.replace(0, end + 3, WriteRequestHead(*head));
    }
    // Past the head cap the stream refuses the head, which no handler then sees.
    DeadlineStream stream(connection.socket.get(), options_, connection.deadline, std::move(forwarded));
    serving = Serving{&stream, head ? &*head : nullptr};
    bool closed = false;
    // cpp-httplib would answer "100 Continue" itself before any handler ran: the expectation is
    // taken from it and met when the body is read.
    process_request(stream, true, closed, [&stream, &head](httplib::Request& request) {
      // cpp-httplib's map holds percent-decoded values: the handlers see them as sent.
      request.headers.clear();
      if (head) {
        for (const HeaderField& field : head->fields) request.headers.emplace(field.name, field.value);
      }
      request.ranges.clear();
      bool expects_continue = false;
      for (auto [at, end] = request.headers.equal_range("Expect"); at != end; ++at) {
        expects_continue = expects_continue || ::strcasecmp(at->second.c_str(), "100-continue") == 0;
      }
      request.headers.erase("Expect");
      stream.HeadRead(head ? head->framing : BodyFraming{}, expects_continue);
    });
    serving = Serving{};
    if (stream.head_too_long()) {
      logging::Logger().Warning("request refused: its head is longer than %d bytes", options_.max_head_bytes);
      stream.Answer(kHeadTooLong);
    }
    return Served{stream.answered(), stream.Owed()};
  }

  const EngineOptions& options_;
  RequestHandler handler_;
};

Server::Server(const EngineOptions& options, RequestHandler handler)
    : options_(options),
      http_(std::make_unique<HeadServer>(options_, std::move(handler))),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Server::~Server() {
  Stop();
  if (int listener = http_->ReleaseListener(); listener != INVALID_SOCKET) ::close(listener);
}

Error Server::Bind(const std::string& host, int port) {
  if (port == 0) {
    port_ = http_->bind_to_any_port(host);
  } else {
    port_ = http_->bind_to_port(host, port) ? port : -1;
  }
  if (port_ < 0) return Error(Format("listen tcp %s:%d: cannot bind the address", host, port));
  return Error();
}

bool Server::Serve() {
  const int listener = http_->listener();
  if (listener == INVALID_SOCKET || !wake_.valid()) return stop_asked_;
  // Non-blocking: a connection that is gone between the poll and the accept must not stop the loop.
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  ::listen(listener, kBacklog);
  WaitingRoom room(options_, wake_.get());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < std::max<std::size_t>(options_.threads, 1); ++i) {
    workers.emplace_back([this, &room] {
      while (std::optional<ArrivedRequest> connection = room.Take()) {
        HeadServer::Served served = http_->Serve(*connection);
        if (!served.answered) continue;  // closed: nothing went out
        ::shutdown(connection->socket.get(), SHUT_WR);
        room.Linger(std::move(connection->socket), served.owed);
      }
    });
  }
  std::vector<pollfd> entries;
  bool failed = false;
  while (!stop_asked_ && !failed) {
    Clock::time_point now = Clock::now();
    // While the room is full, new connections wait in the backlog.
    entries.assign({pollfd{wake_.get(), POLLIN, 0}, pollfd{room.Open(now) ? listener : -1, POLLIN, 0}});
    room.Watch(entries);
    if (::poll(entries.data(), entries.size(), room.NextWait(now)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[0].revents != 0) {
      std::uint64_t signals = 0;
      ssize_t got = ::read(wake_.get(), &signals, sizeof signals);
      (void)got;  // only waking matters
    }
    if ((entries[1].revents & POLLNVAL) != 0) break;
    now = Clock::now();
    room.Handle(entries.data() + 2, now);
    if ((entries[1].revents & POLLIN) == 0) continue;
    for (int accepted = 0; accepted < kAcceptsPerRound && room.Open(now); ++accepted) {
      int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) {
        const int error = errno;
        failed = AcceptFailureIsLasting(error);
        // Out of descriptors or memory, the room counts as full: its connection waiting longest
        // without a head makes way when it may, else new ones wait in the backlog.
        if (AcceptFailureIsShortage(error)) {
          if (room.MakeWay(Clock::now())) continue;
          room.Short(Clock::now());
        }
        break;
      }
      BoundSends(socket, options_.write_timeout);
      // The request's deadline counts from here, time in the room included.
      room.Enter(UniqueFd(socket), Clock::now());
    }
  }
  room.Close();
  for (std::thread& worker : workers) worker.join();
  if (int released = http_->ReleaseListener(); released != INVALID_SOCKET) ::close(released);
  return stop_asked_;
}

void Server::Stop() {
  stop_asked_ = true;
  if (wake_.valid()) {
    std::uint64_t one = 1;
    ssize_t written = ::write(wake_.get(), &one, sizeof one);
    (void)written;  // the counter cannot overflow from ones
  }
}

}  // namespace tyvo::kit
