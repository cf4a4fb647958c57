// Waiting on one socket with poll, and the time left until a deadline: shared by the server's
// room and the stream of each connection.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace tyvo::kit {

using Clock = std::chrono::steady_clock;

// poll on one socket for `events`, `wait` at most (none when not positive); poll's result.
inline int PollFor(int socket, short events, std::chrono::milliseconds wait) {
  pollfd entry{socket, events, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// What is left until `deadline`, rounded up to whole milliseconds (negative once it passed).
inline std::chrono::milliseconds Until(Clock::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace tyvo::kit
