/*
 * Runs the BlueZ byte transport on one thread per Socket. `run` moves the paths, time-outs, stop
 * flag and senders into a ThreadState that the thread owns. The thread acquires the notify
 * descriptor and then alternates between writing all queued bytes and waiting for notifications or
 * a wake-up. `write` and the destructor reach the thread only through the shared queues, the
 * outgoing lock, the wake-up and the running flag. When the thread function returns, its
 * ThreadState is destroyed and the engine's senders with it.
 */
#include "libtyvo/src/socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "libtyvo/dbus/bluez_signals.h"
#include "libtyvo/dbus/connection.h"
#include "libtyvo/src/log.h"

namespace tyvo::socket {
namespace {

constexpr const char* kTarget = "tyvo::socket";
constexpr const char* kCharInterface = "org.bluez.GattCharacteristic1";
// A notify pipe buffer of 1 MiB is requested.
constexpr int kNotifyBufferBytes = 1 << 20;

// The notify descriptor, owned by the socket thread.
struct Fd {
  // -1 means no descriptor is held, so the destructor closes nothing.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// AcquireNotify and WriteValue both take an options dictionary of string to variant; this passes
// an empty one.
dbus::Value no_options() { return dbus::Value::dict("s", "v", {}); }

// Everything the socket thread works with; it owns this for its whole life, so the senders
// are released (and the engine told) when the thread ends.
struct ThreadState {
  std::string rd_path;
  std::string wr_path;
  SocketTimeouts timeouts;
  // Shared with the Socket so its destructor can stop the loops from another thread.
  std::shared_ptr<std::atomic<bool>> running;
  ChunkSender tx;
  StatsSender stats_tx;
};

// Takes the notification channel: the descriptor and its MTU (the size of one read).
bool acquire_notify(dbus::Connection& bus, const ThreadState& state, Fd& fd, size_t& mtu) {
  auto reply = bus.call(dbus::kBluezService, state.rd_path, kCharInterface, "AcquireNotify", {no_options()},
                        state.timeouts.acquire_notify);
  // The reply must be exactly a descriptor and an unsigned MTU; anything else ends the thread
  // before any transfer.
  if (!reply || reply->size() != 2 || (*reply)[0].fd() < 0 || !(*reply)[1].as_uint()) return false;
  mtu = static_cast<size_t>(*(*reply)[1].as_uint());
  // F_DUPFD_CLOEXEC gives a new descriptor, not inherited by exec'd children, which Fd then owns
  // and closes.
  fd.fd = fcntl((*reply)[0].fd(), F_DUPFD_CLOEXEC, 0);
  // An MTU of 0 would make every read empty.
  return fd.fd >= 0 && mtu > 0;
}

// Writes every queued piece; false when a WriteValue failed (the thread then ends).
bool write_phase(dbus::Connection& bus, ThreadState& state, SharedQueues& shared) {
  while (state.running->load()) {
    // The lock is held across the WriteValue call, so Socket::write blocks for at most the call in
    // progress.
    std::lock_guard lock(shared.outgoing_lock);
    // Pieces use the fixed 20-byte MTU, not the notify MTU. 45 queued bytes go out as 20, 20 and
    // 5.
    std::optional<std::vector<uint8_t>> piece = shared.queues.consume_outgoing(MTU);
    if (!piece) return true;
    auto reply = bus.call(dbus::kBluezService, state.wr_path, kCharInterface, "WriteValue",
                          {dbus::Value::bytes(*piece), no_options()}, state.timeouts.write_value);
    if (!reply) {
      log::warn(kTarget, reply.error().message);
      // The bytes not yet taken stay queued, but nothing sends them once the thread has ended.
      return false;
    }
    // Sent bytes are counted only after WriteValue succeeded.
    if (state.stats_tx.bytes_sent) state.stats_tx.bytes_sent(static_cast<uint32_t>(piece->size()));
  }
  return true;
}

// The state is taken by value so the thread owns the senders until this function returns.
void socket_thread(ThreadState state, std::shared_ptr<SharedQueues> shared) {
  auto bus = dbus::open_bluez_connection(state.rd_path);
  if (!bus) return;
  Fd fd;
  size_t mtu = 0;
  if (!acquire_notify(*bus, state, fd, mtu)) return;
  fcntl(fd.fd, F_SETPIPE_SZ, kNotifyBufferBytes);  // a wish; the kernel may refuse it
  // A chunk the engine refuses is not counted as received, and the false return ends the read
  // wait.
  auto deliver = [&state](std::vector<uint8_t> chunk) {
    const auto n = static_cast<uint32_t>(chunk.size());
    if (!state.tx(std::move(chunk))) return false;
    if (state.stats_tx.bytes_received) state.stats_tx.bytes_received(n);
    return true;
  };
  while (state.running->load()) {
    if (!write_phase(*bus, state, *shared)) return;
    // kEnd from the read wait ends the thread; any other outcome goes back to writing whatever
    // `write` queued meanwhile.
    if (link_wait::read_pending(fd.fd, mtu, shared->wakeup, *state.running, deliver) == link_wait::ReadOutcome::kEnd) {
      return;
    }
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> Queues::consume_outgoing(size_t mtu) {
  if (outgoing.empty()) return std::nullopt;
  // 5 queued bytes and an MTU of 20 give a piece of 5 and an empty queue.
  size_t count = std::min(mtu, outgoing.size());
  std::vector<uint8_t> piece(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(count));
  outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(count));
  return piece;
}

// Running stays false until `run`, and no thread exists yet.
Socket::Socket(std::string rd_char_object_path, std::string wr_char_object_path, SocketTimeouts timeouts)
    : rd_char_object_path_(std::move(rd_char_object_path)),
      wr_char_object_path_(std::move(wr_char_object_path)),
      timeouts_(timeouts),
      running_(std::make_shared<std::atomic<bool>>(false)),
      shared_(std::make_shared<SharedQueues>()) {}

Socket::~Socket() {
  // The flag is cleared before the wake-up so the woken thread sees it and leaves both loops.
  running_->store(false);
  shared_->wakeup.signal();
  // A Socket that never ran has no thread to join.
  if (handle_) handle_->join();
  log::debug(kTarget, rd_char_object_path_, ":", wr_char_object_path_, " destroyed");
}

void Socket::write(std::span<const uint8_t> data) {
  {
    std::lock_guard lock(shared_->outgoing_lock);
    shared_->queues.outgoing.insert(shared_->queues.outgoing.end(), data.begin(), data.end());
  }
  // Signalled after the lock is released, so the woken thread can take the bytes at once.
  shared_->wakeup.signal();
}

void Socket::run(ChunkSender tx, StatsSender stats_tx) {
  // A second call is ignored, even after the first thread has ended.
  if (handle_) return;  // runs once
  running_->store(true);
  ThreadState state{rd_char_object_path_, wr_char_object_path_, timeouts_, running_,
                    std::move(tx),        std::move(stats_tx)};
  // The thread gets its own reference to the shared queues.
  handle_.emplace(socket_thread, std::move(state), shared_);
  log::info(kTarget, rd_char_object_path_, ":", wr_char_object_path_, " initialized");
}

}  // namespace tyvo::socket
