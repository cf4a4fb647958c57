#include "agent/components/status/single_request_server.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace tyvo::status {

namespace {

// The longest header line a request may send; a longer one ends the connection unanswered.
constexpr size_t kLongestHeadLine = 16 << 10;

// Takes the Range header lines out of a request's head before the library reads it, which would
// refuse a range it cannot read with 416 before any handler could ignore it: the answer is whole
// whatever Range was asked. Lines are handed on only whole, until the empty line that ends the head.
class HeadWithoutRanges {
 public:
  // Replaces the `size` bytes at `data` (room for kLongestHeadLine more) with what the library may
  // read of them, keeping back a line not yet whole; false for a line longer than allowed.
  bool Filter(char* data, size_t& size) {
    if (done_) return true;
    pending_.append(data, size);
    size = 0;
    size_t start = 0;
    for (size_t end; !done_ && (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending_.data() + start, end + 1 - start);
      done_ = line == "\r\n" || line == "\n";
      if (!seen_request_line_ || !IsRange(line)) {
        std::memcpy(data + size, line.data(), line.size());
        size += line.size();
      }
      seen_request_line_ = true;
    }
    pending_.erase(0, start);
    if (done_) {
      // What followed the head goes on as it came.
      std::memcpy(data + size, pending_.data(), pending_.size());
      size += pending_.size();
      pending_.clear();
      return true;
    }
    return pending_.size() <= kLongestHeadLine;
  }

 private:
  static bool IsRange(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name.size() == 5 && ::strncasecmp(name.data(), "range", 5) == 0;
  }

  std::string pending_;
  bool seen_request_line_ = false;
  bool done_ = false;
};

// The socket of one connection as the library reads and writes it, each wait bounded.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t socket, const ConnectionTimes& times) : socket_(socket), times_(times) {}

  bool is_readable() const override { return next_ < end_ || Ready(POLLIN, times_.read_timeout); }
  bool is_writable() const override { return Ready(POLLOUT, times_.write_timeout); }

  ssize_t read(char* data, size_t size) override {
    while (next_ == end_) {
      if (!Ready(POLLIN, times_.read_timeout)) return -1;
      ssize_t received;
      do {
        received = ::recv(socket_, buffer_.data(), kReadSize, 0);
      } while (received < 0 && errno == EINTR);
      if (received <= 0) return received;
      next_ = 0;
      end_ = static_cast<size_t>(received);
      if (!head_.Filter(buffer_.data(), end_)) return -1;
    }
    const size_t count = std::min(size, end_ - next_);
    std::memcpy(data, buffer_.data() + next_, count);
    next_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = ::send(socket_, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
  socket_t socket() const override { return socket_; }

 private:
  bool Ready(short events, std::chrono::milliseconds wait) const {
    pollfd entry{socket_, events, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  void Address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (name(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host.data(), host.size(), service.data(),
                      service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host.data();
    port = std::atoi(service.data());
  }

  const socket_t socket_;
  const ConnectionTimes& times_;
  // A read takes at most kReadSize bytes; the filter may add the line it kept back.
  static constexpr size_t kReadSize = 4096;
  HeadWithoutRanges head_;
  std::array<char, kLongestHeadLine + kReadSize> buffer_{};
  size_t next_ = 0;
  size_t end_ = 0;
};

// Shuts the connection down and closes it when it goes, however the serving ended.
struct ConnectionEnd {
  socket_t socket;
  ~ConnectionEnd() {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
  }
};

}  // namespace

bool SingleRequestServer::process_and_close_socket(socket_t socket) {
  ConnectionEnd end{socket};
  if (!RequestArrives(socket)) return false;
  ConnectionStream stream(socket, times_);
  bool closed = false;
  return process_request(stream, /*close_connection=*/true, closed,
                         [](httplib::Request& request) { request.ranges.clear(); });
}

bool SingleRequestServer::RequestArrives(socket_t socket) const {
  // Waits in short steps, so that a stopping server does not wait for idle clients.
  constexpr auto kStep = std::chrono::milliseconds(50);
  const auto deadline = std::chrono::steady_clock::now() + times_.request_wait;
  while (svr_sock_ != INVALID_SOCKET) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kStep).count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace tyvo::status
