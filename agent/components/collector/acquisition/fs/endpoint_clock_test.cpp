/*
 * Drives a real EndpointClock with short waits. It checks that turns come at their asked times,
 * that Wake brings the next turn forward even when it comes during a turn, and that Remove stops
 * turns and waits for one in progress.
 */
#include "agent/components/collector/acquisition/fs/endpoint_clock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tyvo::acquisition::fs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(EndpointClockTest, TurnsComeWhenAskedFor) {
  EndpointClock clock;
  std::atomic<int> fast{0}, slow{0};
  auto fast_id = clock.Add([&] {
    ++fast;
    return Clock::now() + 5ms;
  });
  clock.Add([&] {
    ++slow;
    return Clock::now() + 1h;
  });
  // Polls for at most 10 s until five fast turns have run; the slow entry, asking for an hour, has
  // had only its first turn.
  for (auto deadline = Clock::now() + 10s; fast.load() < 5 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(fast.load(), 5);
  EXPECT_EQ(slow.load(), 1);  // the first turn comes at once

  clock.Remove(fast_id);
  int after_remove = fast.load();
  // 50 ms is ten of the fast turn's periods, so any turn after Remove would show.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fast.load(), after_remove);
}

TEST(EndpointClockTest, WakeBringsTheNextTurnForward) {
  EndpointClock clock;
  std::atomic<int> turns{0};
  auto id = clock.Add([&] {
    ++turns;
    return Clock::now() + 1h;
  });
  // Waits for the first turn, so the Wake replaces the hour-long next time instead of landing
  // before it.
  for (int i = 0; i < 1000 && turns.load() < 1; ++i) std::this_thread::sleep_for(1ms);
  clock.Wake(id);
  for (int i = 0; i < 1000 && turns.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(turns.load(), 2);
  clock.Wake(id + 1);  // unknown: nothing happens
}

TEST(EndpointClockTest, RemoveWaitsForTheTurnInProgress) {
  EndpointClock clock;
  std::atomic<bool> in_turn{false}, finished{false};
  auto id = clock.Add([&] {
    in_turn = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
    return Clock::now() + 1h;
  });
  for (int i = 0; i < 1000 && !in_turn.load(); ++i) std::this_thread::sleep_for(1ms);
  clock.Remove(id);
  // finished is set at the end of the 50 ms turn, so true here shows that Remove returned only
  // after that turn ended.
  EXPECT_TRUE(finished.load());
}

TEST(EndpointClockTest, AWakeDuringATurnIsNotLost) {
  EndpointClock clock;
  std::atomic<int> turns{0};
  std::atomic<EndpointClock::Id> id{0};
  std::atomic<bool> woken{false};
  id = clock.Add([&] {
    // The first turn may start before Add returns, so it spins until id is stored; joining the
    // thread makes Wake finish while this turn still runs.
    if (++turns == 1) {
      while (id.load() == 0) std::this_thread::yield();
      // A Wake from another thread while this turn is still going on.
      std::thread([&] {
        clock.Wake(id.load());
        woken = true;
      }).join();
    }
    return Clock::now() + 1h;
  });
  for (int i = 0; i < 1000 && turns.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(woken.load());
  // A second turn despite the returned hour shows that the woken flag was kept.
  EXPECT_EQ(turns.load(), 2);
}

}  // namespace
}  // namespace tyvo::acquisition::fs
