/*
 * Connects the node's transport to an `EndpointSim` over a seqpacket socketpair, one packet per
 * write or notification. The endpoint's thread polls the socket, the simulator's output eventfd
 * and a stop eventfd; it feeds each received packet to `on_write` and sends outbox entries one per
 * packet, optionally paced to a byte rate. The node's thread alternates sending its queued bytes
 * in 20-byte packets with reading pending input, and each side stops in its destructor, which
 * signals, joins and only then closes.
 */
#include "testing/endpoint_sim/seqpacket_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "libtyvo/src/log.h"

namespace tyvo::testing::sim {

namespace {

constexpr size_t kPieceSize = 20;  // one WriteValue
constexpr auto kPaceSlack = std::chrono::milliseconds(20);

int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

// ---- the endpoint's end ----

SeqpacketEndpoint::SeqpacketEndpoint(std::shared_ptr<EndpointSim> sim, int fd, double rate)
    : sim_(std::move(sim)), fd_(fd), stop_fd_(eventfd(0, EFD_CLOEXEC)), rate_(rate) {
  // Called before the thread starts, so the connect trap is already in the outbox at the first
  // poll.
  sim_->on_connected();
  thread_ = std::thread([this] { serve(); });
}

SeqpacketEndpoint::~SeqpacketEndpoint() {
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // Joined before closing, so the thread never polls or sends on a closed descriptor.
  thread_.join();
  if (fd_ >= 0) close(fd_);
  close(stop_fd_);
}

void SeqpacketEndpoint::drop() {
  // Only shuts the socket down; the serving thread sees the hang-up and stops, and the descriptor
  // is closed in the destructor.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void SeqpacketEndpoint::serve() {
  using Clock = std::chrono::steady_clock;
  std::optional<Output> pending;         // a notification the socket had no room for yet, or not yet due
  Clock::time_point due = Clock::now();  // when a paced link may send the next notification
  bool link_up = true;
  while (link_up) {
    cpu_ns_.store(thread_cpu_ns());
    if (!pending) pending = sim_->take_output(std::chrono::milliseconds(0));
    const auto wait = due - Clock::now();
    const bool held = pending && rate_ > 0 && wait > Clock::duration::zero();
    // The output eventfd stays readable while the outbox holds something, so it is watched only
    // when nothing is pending, else poll would return at once every round; POLLOUT is asked for
    // only when a notification may go now.
    pollfd fds[3] = {{fd_, static_cast<short>(POLLIN | (pending && !held ? POLLOUT : 0)), 0},
                     {sim_->output_fd(), static_cast<short>(pending ? 0 : POLLIN), 0},
                     {stop_fd_, POLLIN, 0}};
    const auto wait_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec until_due{static_cast<time_t>(wait_ns / 1000000000), static_cast<long>(wait_ns % 1000000000)};
    // A timeout is set only while a paced notification waits, so poll wakes when it is due; a poll
    // error such as an interrupt just retries.
    if (ppoll(fds, 3, held ? &until_due : nullptr, nullptr) < 0) continue;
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
      const auto now = Clock::now();
      if (rate_ > 0 && now < due) break;  // not due yet
      const ssize_t sent = send(fd_, pending->bytes.data(), pending->bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // wait for room
      if (sent < 0) link_up = false;
      if (rate_ > 0) {
        // A late wake-up is made up for, but an idle spell does not bank a burst.
        due = std::max(due, now - kPaceSlack) +
              std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(static_cast<double>(pending->bytes.size()) / rate_));
      }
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
  wakeup_.signal();
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

void SeqpacketTransport::write(std::span<const uint8_t> data) {
  {
    std::lock_guard<std::mutex> lock(outgoing_mutex_);
    outgoing_.insert(outgoing_.end(), data.begin(), data.end());
  }
  wakeup_.signal();
}

void SeqpacketTransport::run(transport::ChunkTx tx, transport::StatsTx stats_tx) {
  running_.store(true);
  thread_ = std::thread([this, tx = std::move(tx), stats_tx = std::move(stats_tx)]() mutable {
    loop(std::move(tx), std::move(stats_tx));
  });
}

bool SeqpacketTransport::write_phase(transport::StatsTx& stats_tx) {
  while (running_.load()) {
    // The lock is taken per packet, so `write` can append between packets; 45 queued bytes go out
    // as 20, 20 and 5, and a short or failed send ends the loop.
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
  auto deliver = [&](bytes::Bytes chunk) {
    const auto n = static_cast<uint32_t>(chunk.size());
    if (!tx.send(std::move(chunk))) return false;
    stats_tx.try_send(endpoint::BytesReceived{n});
    return true;
  };
  while (running_.load()) {
    if (!write_phase(stats_tx)) return;
    if (link_wait::read_pending(fd_, read_size_, wakeup_, running_, deliver) == link_wait::ReadOutcome::kEnd) return;
  }
}

SimulatedLink connect(std::shared_ptr<EndpointSim> sim, size_t read_size, double rate) {
  int fds[2];
  // fds[0] goes to the node's transport and fds[1] to the served endpoint; each object closes its
  // own.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  SimulatedLink link;
  link.node = std::make_unique<SeqpacketTransport>(fds[0], read_size);
  link.endpoint = std::make_unique<SeqpacketEndpoint>(std::move(sim), fds[1], rate);
  return link;
}

}  // namespace tyvo::testing::sim
