// What a transport's thread waits on: the endpoint's notification descriptor and a wake-up
// descriptor written when bytes are queued for the endpoint and at stop. The waits have no
// time-out, so an idle link costs no CPU and a queued request goes out at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tyvo::link_wait {

// An eventfd: signals add up until the waiting thread clears them, so none is lost between a
// check of the outgoing queue and the next wait.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void signal();
  void clear();
  int fd() const { return fd_; }

 private:
  int fd_;
};

enum class ReadOutcome { kIdle, kEnd };

// Hands one chunk read from the endpoint on; false when the reader is to end (the engine gone).
using Deliver = std::function<bool(std::vector<uint8_t>)>;

// Waits for input on `fd`, its hang-up or a wake-up, and reads (at most `read_size` bytes a
// read, each read one chunk for `deliver`) until a wake-up asks for the writer's turn; that
// turn comes only once no input is pending, so pending input is always read before the next
// write. kEnd when the thread is to end: `running` cleared, hang-up or error without input,
// or `deliver` refusing. kIdle: time for the write phase.
ReadOutcome read_pending(int fd, size_t read_size, Wakeup& wakeup, const std::atomic<bool>& running,
                         const Deliver& deliver);

}  // namespace tyvo::link_wait
