/*
 * Tests CloseAll with closers that can see each other. Two closers each wait until both are
 * running at the same moment, which shows they ran in parallel, and a third one fails so its error
 * can be checked in the log. A closer that never returns on its own is abandoned once the bound
 * passes. The test then releases it, so its detached thread finishes before the test ends.
 */
#include "agent/application/closing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/application/testing/log_capture.h"

namespace tyvo::application {
namespace {

using namespace std::chrono_literals;

TEST(CloseAllTest, ClosesEverythingAtOnceAndLogsErrors) {
  testing::LogCapture log;
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  // Each slow closer stays until both run at once, or gives up if they never do.
  auto slow = [&] {
    int now = ++running;
    // Raises `most` to the highest number of closers seen running at once; compare_exchange_weak
    // reloads `seen` on failure and retries while `now` is still larger.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Waits for `most` to reach 2. If the closers ran one after another, each gives up after 2 s,
    // and `most` stays 1.
    for (auto end = std::chrono::steady_clock::now() + 2s; most.load() < 2 && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
    }
    --running;
    return Error();
  };
  std::vector<Closer> closers = {{"a", slow}, {"b", slow}, {"c", [] { return Error("disk gone"); }}};
  // The 5 s bound is well above the slow closers' 2 s wait, so 0 still-running closers is expected
  // whether they overlap or not.
  EXPECT_EQ(CloseAll(std::move(closers), 5s, logging::NewContextLogger("application")), 0u);
  EXPECT_EQ(most.load(), 2) << "closers ran one after the other";
  EXPECT_EQ(log.Matching("closing [c] failed: disk gone").size(), 1u);
  EXPECT_EQ(log.Matching("all 3 objects closed").size(), 1u);
}

TEST(CloseAllTest, HangingCloserDoesNotHoldTheEndBeyondTheBound) {
  testing::LogCapture log;
  // Shared flags, because the stuck closer's thread is detached and may outlive both CloseAll and
  // this test's locals.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::vector<Closer> closers = {{"quick", [] { return Error(); }}, {"stuck", [release, finished] {
                                                                       while (!release->load())
                                                                         std::this_thread::sleep_for(5ms);
                                                                       finished->store(true);
                                                                       return Error();
                                                                     }}};
  auto started = std::chrono::steady_clock::now();
  // The quick closer returns at once and the stuck one stays, so exactly 1 is still running when
  // the 200 ms bound passes.
  EXPECT_EQ(CloseAll(std::move(closers), 200ms, logging::NewContextLogger("application")), 1u);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(log.Matching("1 of 2 objects still closing after 200ms, ending anyway").size(), 1u);
  release->store(true);  // let the abandoned closer finish before the test ends
  for (auto end = std::chrono::steady_clock::now() + 5s; !finished->load() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace tyvo::application
