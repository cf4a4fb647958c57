/*
 * Allows an event only when none was allowed within the window before it, and otherwise returns
 * the time left until one would be.
 */
#include "agent/components/node_state/rate_limiter.h"

namespace tyvo::node_state {

RateLimiter::Decision RateLimiter::Allow(Clock::time_point now) {
  if (last_ && now - *last_ < window_) return Decision{false, window_ - (now - *last_)};
  last_ = now;
  return Decision{true, {}};
}

}  // namespace tyvo::node_state
