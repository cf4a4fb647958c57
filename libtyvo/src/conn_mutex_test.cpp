/*
 * Tests the connection limiter against a fake management kernel. SetUp routes every management
 * socket the limiter opens to that kernel, so each test sets the kernel's connections or faults
 * before building a limiter. Grants are counted by holding handles until a refusal. The tests
 * cover releases, the socket-less and failed-query fallbacks, handles outliving the limiter, and
 * concurrent grants.
 */
#include "libtyvo/src/conn_mutex.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libtyvo/btmgmt/socket_opener.h"
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"

namespace tyvo::conn_mutex {
namespace {

using testing::FakeMgmtKernel;
using testing::KernelFault;
using testing::MgmtDevice;

std::vector<MgmtDevice> connections(uint8_t count) {
  std::vector<MgmtDevice> devices;
  // The first address byte is the index, so the devices differ; the last field cycles 0, 1, 2.
  for (uint8_t i = 0; i < count; ++i) devices.push_back(MgmtDevice{{i, 1, 2, 3, 4, 5}, static_cast<uint8_t>(i % 3)});
  return devices;
}

class ConnMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every BTMgmt::create in the test reaches the fake kernel; TearDown clears the opener so no
    // later test inherits it.
    btmgmt::set_socket_opener([this]() -> btmgmt::Result<int> { return kernel_.open_socket(); });
  }
  void TearDown() override { btmgmt::set_socket_opener(nullptr); }

  // Takes handles until the limiter refuses one.
  static std::vector<ConnHandle> take_all(ConnMutex& limiter) {
    std::vector<ConnHandle> handles;
    while (auto handle = limiter.get_connection_handle()) handles.push_back(std::move(*handle));
    return handles;
  }

  FakeMgmtKernel kernel_;
};

TEST_F(ConnMutexTest, KernelConnectionsCountAgainstTheLimit) {
  struct Case {
    uint8_t max_connections;
    uint8_t kernel_connections;
    size_t granted;
  };
  // The held handles keep the counter rising, so grants equal the clamped limit: {5, 3, 2} gives 5
  // − 3 = 2; {2, 4, 0} clamps to 0; max 0 grants none.
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {5, 0, 5}, {5, 3, 2}, {2, 2, 0}, {2, 4, 0}, {1, 0, 1}}) {
    kernel_.set_connections(connections(c.kernel_connections));
    ConnMutex limiter(FakeMgmtKernel::kController, c.max_connections);
    EXPECT_EQ(take_all(limiter).size(), c.granted)
        << "max " << int(c.max_connections) << ", kernel " << int(c.kernel_connections);
  }
}

TEST_F(ConnMutexTest, ReleasedHandlesAndEndedConnectionsFreeSlots) {
  kernel_.set_connections(connections(3));
  ConnMutex limiter(FakeMgmtKernel::kController, 5);
  auto first = limiter.get_connection_handle();
  ASSERT_TRUE(first);
  auto second = limiter.get_connection_handle();
  ASSERT_TRUE(second);
  // 3 kernel connections plus 2 live handles reach the limit of 5.
  EXPECT_FALSE(limiter.get_connection_handle());

  // Destroying the handle lowers the counter from 2 to 1, so one slot opens.
  second.reset();
  EXPECT_EQ(limiter.live_handles(), 1u);
  auto again = limiter.get_connection_handle();
  ASSERT_TRUE(again);
  EXPECT_FALSE(limiter.get_connection_handle());

  // The limit becomes 5 − 2 = 3 while first and again stay live, so exactly one more grant fits.
  kernel_.set_connections(connections(2));  // a connection went
  EXPECT_TRUE(limiter.get_connection_handle());
}

TEST_F(ConnMutexTest, WithoutManagementSocketThePlainLimitHolds) {
  // Every socket open fails, so the limiter has no management socket and uses its plain limit of
  // 3, though the kernel reports 3 connections.
  btmgmt::set_socket_opener([]() -> btmgmt::Result<int> { return btmgmt::Error::SocketError; });
  kernel_.set_connections(connections(3));
  ConnMutex limiter(FakeMgmtKernel::kController, 3);
  EXPECT_EQ(take_all(limiter).size(), 3u);
  EXPECT_TRUE(kernel_.received().empty());
}

TEST_F(ConnMutexTest, FailedQueryFallsBackForThatGrantOnly) {
  kernel_.set_connections(connections(2));
  ConnMutex limiter(FakeMgmtKernel::kController, 2);
  // The fault applies to one request only, so the first grant falls back and the second sees the
  // real count; received counts both queries.
  kernel_.set_fault(0x0015, KernelFault{.status = 0x0F, .times = 1});
  auto fallback = limiter.get_connection_handle();
  EXPECT_TRUE(fallback);                          // plain limit 2, none live
  EXPECT_FALSE(limiter.get_connection_handle());  // asked again: the kernel holds 2
  EXPECT_EQ(kernel_.received().size(), 2u);
}

TEST_F(ConnMutexTest, HandleOutlivesItsLimiter) {
  std::optional<ConnHandle> handle;
  {
    ConnMutex limiter(FakeMgmtKernel::kController, 1);
    handle = limiter.get_connection_handle();
    ASSERT_TRUE(handle);
  }
  // The handle's shared counter outlives the limiter, so this release touches live memory.
  handle.reset();
}

TEST_F(ConnMutexTest, ConcurrentGrantsNeverPassTheLimit) {
  kernel_.set_connections(connections(1));
  ConnMutex limiter(FakeMgmtKernel::kController, 4);
  std::atomic<int> live{0};
  std::atomic<int> most{0};
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  // 1 kernel connection and max 4 leave 3 slots; 6 threads try 40 grants each while holding each
  // handle only across one loop iteration.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto handle = limiter.get_connection_handle();
        if (!handle) continue;
        granted.fetch_add(1);
        int now = live.fetch_add(1) + 1;
        int seen = most.load();
        // Raises most only when now exceeds it; a failed compare_exchange_weak reloads seen, and
        // the loop retries until most is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        live.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_GT(granted.load(), 0);
  // Each handle is destroyed at the end of its iteration, so no count may remain.
  EXPECT_EQ(limiter.live_handles(), 0u);
}

}  // namespace
}  // namespace tyvo::conn_mutex
