// The byte transport under the protocol engine: notifications of one GATT characteristic
// arrive on a descriptor that BlueZ hands out (AcquireNotify), and queued bytes go to the
// other characteristic in pieces of at most 20 bytes (WriteValue). One thread of its own
// moves bytes both ways; it knows nothing of frames. The thread waits without a time-out: for
// notifications, and for the wake-up that `write` and the stop give it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "libtyvo/src/link_wait.h"

namespace tyvo::socket {

// The most bytes one WriteValue carries.
inline constexpr size_t MTU = 20;

// Hands one received chunk to the engine, waiting while its queue is full; false once the
// engine's end is gone. The thread releases it when it ends, which tells the engine.
using ChunkSender = std::function<bool(std::vector<uint8_t>)>;

// Byte counts for the endpoint's statistics. Each offer must return at once: a count that
// does not fit the queue is dropped.
struct StatsSender {
  std::function<void(uint32_t)> bytes_received;
  std::function<void(uint32_t)> bytes_sent;
};

struct SocketTimeouts {
  std::chrono::milliseconds acquire_notify{1000};
  std::chrono::milliseconds write_value{10000};
};

// Bytes waiting to be written, shared with the socket thread under the outgoing lock.
struct Queues {
  std::deque<uint8_t> outgoing;

  // Called with the outgoing lock held: nothing when empty, else up to mtu bytes from the front.
  std::optional<std::vector<uint8_t>> consume_outgoing(size_t mtu);
};

// The queues and the outgoing lock that guards them, shared by a Socket and its thread, and
// the thread's wake-up.
struct SharedQueues {
  std::mutex outgoing_lock;
  Queues queues;  // guarded by outgoing_lock
  link_wait::Wakeup wakeup;
};

class Socket {
 public:
  // A stopped transport; no bus call yet.
  Socket(std::string rd_char_object_path, std::string wr_char_object_path, SocketTimeouts timeouts = {});
  // Stops the socket thread and waits for it. Must not run on the socket thread.
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Queues bytes for writing and wakes the thread; waits only for a WriteValue in progress.
  void write(std::span<const uint8_t> data);
  // Starts the socket thread; returns at once.
  void run(ChunkSender tx, StatsSender stats_tx);

 private:
  std::string rd_char_object_path_;
  std::string wr_char_object_path_;
  SocketTimeouts timeouts_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::optional<std::thread> handle_;
  std::shared_ptr<SharedQueues> shared_;
};

}  // namespace tyvo::socket
