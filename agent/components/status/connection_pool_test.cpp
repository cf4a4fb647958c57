#include "agent/components/status/connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "libs/clients/logging/logger.h"

namespace tyvo::status {
namespace {

// A task that throws, on a pool thread or on the accepting thread once the queue is full, ends
// alone with an error line; the process and the pool go on.
TEST(ConnectionPoolTest, ATaskThatThrowsEndsAloneWithAnErrorLine) {
  std::mutex mu;
  std::condition_variable logged;
  std::vector<std::string> lines;
  logging::LogCore core;
  core.SetOutput([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    logged.notify_all();
  });
  ConnectionPool pool(1, 1, logging::Logger(&core));
  auto wait_for_lines = [&](std::size_t count) {
    std::unique_lock lock(mu);
    return logged.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= count; });
  };

  pool.enqueue([] { throw std::bad_alloc(); });  // on the pool's thread
  ASSERT_TRUE(wait_for_lines(1));

  std::promise<void> release;
  std::promise<void> holding;
  pool.enqueue([&] {  // the thread goes on; held, it makes the next task wait and the one after run here
    holding.set_value();
    release.get_future().wait();
  });
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  pool.enqueue([] {});
  EXPECT_NO_THROW(pool.enqueue([] { throw std::runtime_error("answer too large"); }));
  release.set_value();
  pool.shutdown();

  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("serving a connection failed: std::bad_alloc"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("serving a connection failed: answer too large"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace tyvo::status
