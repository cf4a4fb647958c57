/*
 * Drives the limiter with explicit times measured from a fixed start and checks each decision and
 * wait, then checks that Reset clears the window.
 */
#include "agent/components/node_state/rate_limiter.h"

#include <gtest/gtest.h>

namespace tyvo::node_state {
namespace {

using namespace std::chrono_literals;

// Refused steps never move the window. At 4999ms the wait still counts from the 0ms event, and
// 9000ms is refused because the window began at 5000ms.
TEST(RateLimiterTest, OneEventPerSlidingWindow) {
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
    std::chrono::milliseconds wait;
  } steps[] = {
      {0ms, true, 0ms},                              // the first is allowed
      {1000ms, false, 4000ms},                       // within the window
      {4999ms, false, 1ms},    {5000ms, true, 0ms},  // the window has passed: a new one starts
      {9000ms, false, 1000ms}, {20000ms, true, 0ms},
  };
  RateLimiter limiter(5s);
  // A default-constructed time_point is the clock's epoch, so every step time is a plain offset
  // from it.
  const RateLimiter::Clock::time_point start{};
  for (const auto& step : steps) {
    auto decision = limiter.Allow(start + step.at);
    EXPECT_EQ(decision.allowed, step.allowed) << step.at.count();
    EXPECT_EQ(decision.wait, step.wait) << step.at.count();
  }
}

TEST(RateLimiterTest, ResetAllowsTheNextEventAtOnce) {
  RateLimiter limiter(5s);
  const RateLimiter::Clock::time_point start{};
  EXPECT_TRUE(limiter.Allow(start).allowed);
  EXPECT_FALSE(limiter.Allow(start + 1s).allowed);
  limiter.Reset();
  // After Reset the 2s event is allowed and starts a new window, so the 3s event is refused again.
  EXPECT_TRUE(limiter.Allow(start + 2s).allowed);
  EXPECT_FALSE(limiter.Allow(start + 3s).allowed);
}

}  // namespace
}  // namespace tyvo::node_state
