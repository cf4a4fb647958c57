#include "testing/endpoint_sim/seqpacket_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "libtyvo/src/log.h"

namespace tyvo::testing::sim {

namespace {

constexpr size_t kPieceSize = 20;  // one WriteValue
constexpr int kReadWaitMs = 10;

int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

// ---- the endpoint's end ----

SeqpacketEndpoint::SeqpacketEndpoint(std::shared_ptr<EndpointSim> sim, int fd)
    : sim_(std::move(sim)), fd_(fd), stop_fd_(eventfd(0, EFD_CLOEXEC)) {
  sim_->on_connected();
  thread_ = std::thread([this] { serve(); });
}

SeqpacketEndpoint::~SeqpacketEndpoint() {
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  if (fd_ >= 0) close(fd_);
  close(stop_fd_);
}

void SeqpacketEndpoint::drop() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void SeqpacketEndpoint::serve() {
  std::optional<Output> pending;  // a notification the socket had no room for yet
  bool link_up = true;
  while (link_up) {
    cpu_ns_.store(thread_cpu_ns());
    if (!pending) pending = sim_->take_output(std::chrono::milliseconds(0));
    pollfd fds[3] = {{fd_, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0},
                     {sim_->output_fd(), static_cast<short>(pending ? 0 : POLLIN), 0},
                     {stop_fd_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) break;
    if ((fds[0].revents & POLLIN) != 0) {
      uint8_t piece[512];
      const ssize_t n = recv(fd_, piece, sizeof piece, MSG_DONTWAIT);
      if (n > 0) sim_->on_write(std::span<const uint8_t>(piece, static_cast<size_t>(n)));
      if (n == 0) link_up = false;  // the node closed its end
    } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      link_up = false;
    }
    while (link_up && pending) {
      if (pending->kind == Output::DropLink) {
        shutdown(fd_, SHUT_RDWR);
        link_up = false;
        break;
      }
      const ssize_t sent = send(fd_, pending->bytes.data(), pending->bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // wait for room
      if (sent < 0) link_up = false;
      pending = sim_->take_output(std::chrono::milliseconds(0));
    }
  }
  cpu_ns_.store(thread_cpu_ns());
  // Down: wait only for the stop.
  pollfd stop = {stop_fd_, POLLIN, 0};
  while (poll(&stop, 1, -1) < 0) {
  }
}

// ---- the node's end ----

SeqpacketTransport::SeqpacketTransport(int fd, size_t read_size) : fd_(fd), read_size_(read_size) {}

SeqpacketTransport::~SeqpacketTransport() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

void SeqpacketTransport::write(std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(outgoing_mutex_);
  outgoing_.insert(outgoing_.end(), data.begin(), data.end());
}

void SeqpacketTransport::run(transport::ChunkTx tx, transport::StatsTx stats_tx) {
  running_.store(true);
  thread_ = std::thread([this, tx = std::move(tx), stats_tx = std::move(stats_tx)]() mutable {
    loop(std::move(tx), std::move(stats_tx));
  });
}

bool SeqpacketTransport::write_phase(transport::StatsTx& stats_tx) {
  while (running_.load()) {
    std::lock_guard<std::mutex> lock(outgoing_mutex_);
    if (outgoing_.empty()) return true;
    const size_t n = std::min(kPieceSize, outgoing_.size());
    if (send(fd_, outgoing_.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
      log::warn("tyvo::socket", "write failed");
      return false;
    }
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(n));
    stats_tx.try_send(endpoint::BytesSent{static_cast<uint32_t>(n)});
  }
  return true;
}

void SeqpacketTransport::loop(transport::ChunkTx tx, transport::StatsTx stats_tx) {
  while (running_.load()) {
    if (!write_phase(stats_tx)) return;
    pollfd fd = {fd_, POLLIN, 0};
    while (poll(&fd, 1, kReadWaitMs) > 0) {
      if (!running_.load()) return;
      if ((fd.revents & POLLIN) == 0) return;  // hang-up or error without input
      bytes::Bytes chunk(read_size_);
      const ssize_t n = recv(fd_, chunk.data(), chunk.size(), 0);
      if (n == 0) return;  // the endpoint's end is closed: nothing more will come
      if (n < 0) continue;
      chunk.resize(static_cast<size_t>(n));
      if (!tx.send(std::move(chunk))) return;
      stats_tx.try_send(endpoint::BytesReceived{static_cast<uint32_t>(n)});
    }
  }
}

SimulatedLink connect(std::shared_ptr<EndpointSim> sim, size_t read_size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  SimulatedLink link;
  link.node = std::make_unique<SeqpacketTransport>(fds[0], read_size);
  link.endpoint = std::make_unique<SeqpacketEndpoint>(std::move(sim), fds[1]);
  return link;
}

}  // namespace tyvo::testing::sim
