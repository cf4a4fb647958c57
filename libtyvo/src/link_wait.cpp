#include "libtyvo/src/link_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tyvo::link_wait {
namespace {

// Only when no eventfd could be made: the reader then looks at its stop flag and the outgoing
// queue this often, as a polling transport would.
constexpr int kFallbackWaitMs = 10;

}  // namespace

Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) close(fd_);
}

void Wakeup::signal() {
  const uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

void Wakeup::clear() {
  uint64_t count = 0;
  if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
}

ReadOutcome read_pending(int fd, size_t read_size, Wakeup& wakeup, const std::atomic<bool>& running,
                         const Deliver& deliver) {
  pollfd fds[2] = {{fd, POLLIN | POLLHUP, 0}, {wakeup.fd(), POLLIN, 0}};
  // Until a wake-up comes, wait as long as it takes; after it, only read what is pending.
  int wait_ms = wakeup.fd() >= 0 ? -1 : kFallbackWaitMs;
  while (poll(fds, 2, wait_ms) > 0) {
    if (!running.load()) return ReadOutcome::kEnd;
    if (fds[1].revents != 0) {
      wakeup.clear();
      wait_ms = 0;
    }
    const short link = fds[0].revents;
    fds[0].revents = 0;
    fds[1].revents = 0;
    if (link == 0) continue;
    if ((link & POLLIN) == 0) return ReadOutcome::kEnd;  // hang-up or error alone
    std::vector<uint8_t> chunk(read_size, 0);
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n == 0 && (link & POLLHUP) != 0) return ReadOutcome::kEnd;  // hung up and drained
    if (n >= 1) {
      chunk.resize(static_cast<size_t>(n));
      if (!deliver(std::move(chunk))) return ReadOutcome::kEnd;
    }
  }
  return ReadOutcome::kIdle;
}

}  // namespace tyvo::link_wait
