// The deadline-bound stream of one connection (see deadline_stream.h).
#include "installation-service/kit/deadline_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "installation-service/kit/poll_wait.h"

namespace tyvo::kit {

namespace {

void NameOf(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(service);
  }
}

// How much more than the cap a client may send after an early answer: most clients send a body
// whole before they read, and one refused 413 for its length alone must still read its answer.
constexpr std::size_t kOverCapFactor = 32;

// The most a client may send after its head: the body its length announces, up to 32 times the
// cap (2 MiB at the default cap); for a chunked body as much, its sizes and line ends included;
// nothing when the head announces no body.
std::size_t BodyBound(const BodyFraming& framing, std::size_t cap) {
  const std::uint64_t most = static_cast<std::uint64_t>(kOverCapFactor) * cap;
  switch (framing.kind) {
    case BodyFraming::Kind::kNone: return 0;
    case BodyFraming::Kind::kLength: return static_cast<std::size_t>(std::min<std::uint64_t>(framing.length, most));
    case BodyFraming::Kind::kChunked:
    case BodyFraming::Kind::kUnknownCoding: break;
  }
  return static_cast<std::size_t>(most);
}

}  // namespace

DeadlineStream::DeadlineStream(int socket, const EngineOptions& options, Clock::time_point deadline,
                               std::string arrived)
    : socket_(socket),
      options_(options),
      deadline_(deadline),
      arrived_(std::move(arrived)),
      received_(arrived_.size()) {}

void DeadlineStream::HeadRead(const BodyFraming& framing, bool expects_continue) {
  head_read_ = true;
  expects_continue_ = expects_continue;
  body_bound_ = BodyBound(framing, options_.max_body_bytes);
}

std::size_t DeadlineStream::Owed() const {
  const std::size_t past_head = received_ - head_bytes_;
  return head_read_ && body_bound_ > past_head ? body_bound_ - past_head : 0;
}

bool DeadlineStream::is_readable() const {
  return arrived_at_ < arrived_.size() || begin_ < end_ || PollFor(socket_, POLLIN, ReadWait()) > 0;
}

bool DeadlineStream::is_writable() const { return PollFor(socket_, POLLOUT, options_.write_timeout) > 0; }

ssize_t DeadlineStream::read(char* data, size_t size) {
  if (timed_out_ || head_too_long_) return -1;
  const char* from = nullptr;
  std::size_t n = 0;
  if (arrived_at_ < arrived_.size()) {
    from = arrived_.data() + arrived_at_;
    n = std::min(size, arrived_.size() - arrived_at_);
  } else {
    if (begin_ == end_) {
      if (!is_readable()) {
        timed_out_ = true;
        return -1;
      }
      ssize_t got = Receive(buffer_, sizeof buffer_);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    from = buffer_ + begin_;
    n = std::min(size, end_ - begin_);
  }
  if (!head_read_) {
    if (n > options_.max_head_bytes - head_bytes_) {
      head_too_long_ = true;
      return -1;
    }
    head_bytes_ += n;
  }
  std::memcpy(data, from, n);
  if (arrived_at_ < arrived_.size()) {
    arrived_at_ += n;
  } else {
    begin_ += n;
  }
  return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* data, size_t size) {
  if (head_too_long_ || (timed_out_ && !head_read_)) return -1;
  return Send(data, size);
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) NameOf(address, length, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) NameOf(address, length, ip, port);
}

void DeadlineStream::Answer(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = Send(text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void DeadlineStream::Continue() {
  if (!expects_continue_) return;
  expects_continue_ = false;
  Answer("HTTP/1.1 100 Continue\r\n\r\n");
  // A client told only now to send its body may have waited for a worker nearly to its deadline:
  // the body gets a window of its own from here, as long as a request's whole deadline at most
  // (and the read time-out), so that what one request holds a worker stays bounded.
  deadline_ = std::max(deadline_, Clock::now() + std::min(options_.read_timeout, options_.request_timeout));
}

std::chrono::milliseconds DeadlineStream::ReadWait() const { return std::min(options_.read_timeout, Until(deadline_)); }

ssize_t DeadlineStream::Receive(char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(socket_, data, size, 0);
    if (n > 0) received_ += static_cast<std::size_t>(n);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t DeadlineStream::Send(const char* data, std::size_t size) {
  if (!is_writable()) return -1;
  for (;;) {
    ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
    if (n > 0) answered_ = true;
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace tyvo::kit
