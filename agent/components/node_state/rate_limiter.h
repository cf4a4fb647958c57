// RateLimiter: at most one allowed event per window, the window sliding from the last allowed
// event. The caller gives the time, so tests need no clock.
#pragma once

#include <chrono>
#include <optional>

namespace tyvo::node_state {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Decision {
    bool allowed = false;
    Clock::duration wait{};  // when refused: how long until an event would be allowed
  };

  explicit RateLimiter(Clock::duration window) : window_(window) {}

  // Allowed when no event was allowed within the window before `now`; an allowed event starts
  // a new window.
  Decision Allow(Clock::time_point now);
  // Forgets the last allowed event: the next one is allowed at once.
  void Reset() { last_.reset(); }

 private:
  Clock::duration window_;
  std::optional<Clock::time_point> last_;
};

}  // namespace tyvo::node_state
