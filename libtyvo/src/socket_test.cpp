/*
 * Drives Socket against a simulated BlueZ device on a private system bus. An Outlet records the
 * chunks and byte counts the socket thread hands on, and it learns that the thread has ended when
 * the thread releases its chunk sender. The tests cover how writes are split into pieces,
 * notification size, hang-up, failed or late BlueZ calls, an engine that refuses chunks, idle
 * sleeping and a prompt stop.
 */
#include "libtyvo/src/socket.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>

#include "libtyvo/src/log.h"
#include "libtyvo/src/testing/thread_census.h"
#include "testing/bluez_sim/bluez_sim.h"
#include "testing/bluez_sim/scripted_peer.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::socket {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Installed during static initialisation, before any test creates a socket.
const auto* const bus_environment = testing::install_private_system_bus();

constexpr const char* kAddress = "C0:FF:EE:00:00:01";

// What the socket thread hands on, and whether it has let go of its senders (it has ended).
class Outlet {
 public:
  ChunkSender chunk_sender() {
    // A shared_ptr with a null pointer whose deleter runs when the last copy of the returned
    // sender is destroyed, which is when the socket thread's ThreadState goes away.
    auto released = std::shared_ptr<void>(nullptr, [this](void*) { change([&] { thread_ended_ = true; }); });
    return [this, released](Bytes chunk) {
      bool accepted = false;
      change([&] {
        // Once refused, the sender returns false the way a vanished engine would, and the chunk is
        // dropped.
        accepted = accept_;
        if (accept_) chunks_.push_back(std::move(chunk));
      });
      return accepted;
    };
  }
  StatsSender stats_sender() {
    return {[this](uint32_t n) { change([&] { received_.push_back(n); }); },
            [this](uint32_t n) { change([&] { sent_.push_back(n); }); }};
  }

  void refuse_chunks() {
    change([&] { accept_ = false; });
  }

  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 2s) {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it may read the fields directly.
    return changed_.wait_for(lock, timeout, done);
  }
  bool wait_for_end() {
    return wait([&] { return thread_ended_; });
  }

  // Each accessor copies its field under the lock, so callers never see a partial update.
  std::vector<Bytes> chunks() { return read(chunks_); }
  std::vector<uint32_t> received() { return read(received_); }
  std::vector<uint32_t> sent() { return read(sent_); }
  // These reads take no lock, so they are only valid from a predicate that wait() evaluates with
  // mutex_ held.
  size_t chunk_count() const { return chunks_.size(); }       // inside wait() only
  size_t sent_count() const { return sent_.size(); }          // inside wait() only
  size_t received_count() const { return received_.size(); }  // inside wait() only

 private:
  // The update runs under the lock and the notification comes after it is released, so woken
  // waiters do not block on it at once.
  void change(const std::function<void()>& update) {
    {
      std::lock_guard lock(mutex_);
      update();
    }
    changed_.notify_all();
  }
  template <class T>
  T read(const T& field) {
    std::lock_guard lock(mutex_);
    return field;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> chunks_;
  std::vector<uint32_t> received_;
  std::vector<uint32_t> sent_;
  bool accept_ = true;
  bool thread_ended_ = false;
};

Bytes counting(size_t size, uint8_t first = 0) {
  // Bytes count up from `first` and wrap at 256; counting(45, 30) holds 30 to 74, continuing where
  // counting(30) ends.
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An MTU of 23 on the device caps each notify read at 23 bytes.
    sim_.add_device(kAddress, testing::DeviceOptions{.mtu = 23});
    sim_.set_peer(kAddress, peer_);
    sim_.set_connected(kAddress, true);
  }
  // Tests that raise the log level would otherwise leave later tests logging.
  void TearDown() override { log::set_max_level(log::Level::Off); }

  std::string char_path(const char* name) { return sim_.device_path(kAddress) + "/service0010/" + name; }
  std::unique_ptr<Socket> make_socket() {
    // char0013 is the notify characteristic and char0011 the write one. Both time-outs are 1 s.
    return std::make_unique<Socket>(char_path("char0013"), char_path("char0011"), SocketTimeouts{1000ms, 1000ms});
  }
  void run(Socket& socket) { socket.run(outlet_.chunk_sender(), outlet_.stats_sender()); }
  std::vector<size_t> write_sizes() {
    std::vector<size_t> sizes;
    for (const Bytes& write : peer_->writes()) sizes.push_back(write.size());
    return sizes;
  }

  testing::BluezSim sim_;
  std::shared_ptr<testing::ScriptedPeer> peer_ = std::make_shared<testing::ScriptedPeer>();
  Outlet outlet_;
};

TEST_F(SocketTest, WritesGoOutInPiecesOfTwentyInOrder) {
  auto socket = make_socket();
  socket->write(counting(15));
  // 30 bytes wait in the queue before run, so the first write phase sends 20 and 10.
  socket->write(counting(15, 15));  // queued before the thread runs
  run(*socket);
  ASSERT_TRUE(peer_->wait_for_bytes(30, 2s));
  // The later 45 bytes go out as 20, 20 and 5, and the 20 after them as one piece.
  socket->write(counting(45, 30));
  ASSERT_TRUE(peer_->wait_for_bytes(75, 2s));
  socket->write(counting(20, 75));
  ASSERT_TRUE(peer_->wait_for_bytes(95, 2s));
  // An empty write queues nothing, so no seventh piece appears.
  socket->write(Bytes{});

  EXPECT_EQ(write_sizes(), (std::vector<size_t>{20, 10, 20, 20, 5, 20}));
  EXPECT_EQ(peer_->written_bytes(), counting(95));
  // Counts are reported after each WriteValue returns, so they may trail what the peer has seen.
  ASSERT_TRUE(outlet_.wait([&] { return outlet_.sent_count() == 6; }));
  EXPECT_EQ(outlet_.sent(), (std::vector<uint32_t>{20, 10, 20, 20, 5, 20}));
}

TEST_F(SocketTest, EachNotificationIsOneChunkNoLargerThanTheMtu) {
  auto socket = make_socket();
  run(*socket);
  // Waiting for AcquireNotify makes sure the notify descriptor exists before the device notifies.
  ASSERT_TRUE(sim_.wait_for_calls("AcquireNotify", 1, 2s));
  ASSERT_TRUE(sim_.notify(kAddress, counting(7)));
  ASSERT_TRUE(sim_.notify(kAddress, counting(30)));
  ASSERT_TRUE(outlet_.wait([&] { return outlet_.chunk_count() == 2 && outlet_.received_count() == 2; }));
  // The 30-byte notification arrives as one chunk of its first 23 bytes, one read of the MTU.
  EXPECT_EQ(outlet_.chunks(), (std::vector<Bytes>{counting(7), counting(23)}));
  EXPECT_EQ(outlet_.received(), (std::vector<uint32_t>{7, 23}));
}

TEST_F(SocketTest, HangUpEndsTheThreadAndLaterWritesStayQueued) {
  auto socket = make_socket();
  run(*socket);
  ASSERT_TRUE(sim_.wait_for_calls("AcquireNotify", 1, 2s));
  ASSERT_TRUE(sim_.notify(kAddress, counting(4)));
  sim_.drop_link(kAddress);
  // A dropped link must end the thread; the ended flag shows its senders were released.
  ASSERT_TRUE(outlet_.wait_for_end());
  EXPECT_EQ(outlet_.chunks(), (std::vector<Bytes>{counting(4)}));  // what came before the hang-up
  socket->write(counting(5));
  std::this_thread::sleep_for(50ms);
  // With the thread gone, queued bytes are never written.
  EXPECT_EQ(sim_.count_calls("WriteValue"), 0u);
}

TEST_F(SocketTest, FailedWriteValueLogsOneWarningAndEndsTheThread) {
  log::set_max_level(log::Level::Warn);
  sim_.set_fault("WriteValue", testing::Fault::error("org.bluez.Error.Failed", "Write failed"));
  auto socket = make_socket();
  ::testing::internal::CaptureStdout();
  // 45 bytes queued before run means the first piece fails and 25 remain unsent.
  socket->write(counting(45));
  run(*socket);
  ASSERT_TRUE(outlet_.wait_for_end());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARN  [tyvo::socket] Write failed\n"), std::string::npos) << out;
  // No second WARN after the first, so the failure is logged only once.
  EXPECT_EQ(out.find("WARN", out.find("WARN") + 1), std::string::npos) << out;
  EXPECT_EQ(sim_.count_calls("WriteValue"), 1u);  // the rest stays unsent
  EXPECT_TRUE(outlet_.sent().empty());
}

TEST_F(SocketTest, WriteValueHeldPastItsTimeOutCountsAsFailed) {
  // The reply is held for 400 ms against a 50 ms WriteValue time-out, so the call counts as
  // failed.
  sim_.set_fault("WriteValue", testing::Fault::late(400ms));
  auto socket = std::make_unique<Socket>(char_path("char0013"), char_path("char0011"), SocketTimeouts{1000ms, 50ms});
  socket->write(counting(3));
  run(*socket);
  ASSERT_TRUE(outlet_.wait_for_end());
  EXPECT_TRUE(outlet_.sent().empty());
}

TEST_F(SocketTest, AcquireNotifyFailureEndsBeforeAnyTransfer) {
  sim_.set_fault("AcquireNotify", testing::Fault::error("org.bluez.Error.NotPermitted", "Notify acquired"));
  auto socket = make_socket();
  socket->write(counting(5));
  run(*socket);
  ASSERT_TRUE(outlet_.wait_for_end());
  // The thread ends before its first write phase, so the queued bytes never reach WriteValue.
  EXPECT_EQ(sim_.count_calls("WriteValue"), 0u);
}

TEST_F(SocketTest, EngineGoneEndsTheThread) {
  auto socket = make_socket();
  run(*socket);
  ASSERT_TRUE(sim_.wait_for_calls("AcquireNotify", 1, 2s));
  // From here on, the sender returns false.
  outlet_.refuse_chunks();
  ASSERT_TRUE(sim_.notify(kAddress, counting(3)));
  EXPECT_TRUE(outlet_.wait_for_end());
  // The refused chunk is not counted, since received bytes are counted only after delivery.
  EXPECT_TRUE(outlet_.received().empty());
}

TEST_F(SocketTest, AnIdleLinkLeavesTheThreadAsleepUntilAWriteOrANotification) {
  const std::set<int> before = thread_census::thread_ids();
  auto socket = make_socket();
  run(*socket);
  ASSERT_TRUE(sim_.wait_for_calls("AcquireNotify", 1, 2s));
  // The one thread created since the census is the socket thread.
  const std::set<int> thread = thread_census::threads_since(before);
  std::this_thread::sleep_for(50ms);
  const auto runs = thread_census::sched_stat(thread).runs;
  std::this_thread::sleep_for(300ms);
  // Over 300 ms a thread polling every 10 ms would run about 30 times; a blocked thread runs at
  // most twice.
  EXPECT_LE(thread_census::sched_stat(thread).runs - runs, 2);  // a polling thread wakes 30 times
  socket->write(counting(3));
  ASSERT_TRUE(peer_->wait_for_bytes(3, 2s));
  ASSERT_TRUE(sim_.notify(kAddress, counting(2)));
  // The sleeping thread still wakes for both a write and a notification.
  ASSERT_TRUE(outlet_.wait([&] { return outlet_.chunk_count() == 1; }));
}

TEST_F(SocketTest, LifecycleLogLinesAndPromptStop) {
  log::set_max_level(log::Level::Debug);
  ::testing::internal::CaptureStdout();
  { Socket never_run("/rd", "/wr"); }
  auto socket = make_socket();
  run(*socket);
  ASSERT_TRUE(sim_.wait_for_calls("AcquireNotify", 1, 2s));
  auto start = std::chrono::steady_clock::now();
  socket.reset();
  // The destructor's wake-up must cut the thread's unbounded wait short; otherwise reset would
  // block.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DEBUG [tyvo::socket] /rd:/wr destroyed\n"), std::string::npos) << out;
  const std::string paths = char_path("char0013") + ":" + char_path("char0011");
  EXPECT_NE(out.find("INFO  [tyvo::socket] " + paths + " initialized\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DEBUG [tyvo::socket] " + paths + " destroyed\n"), std::string::npos) << out;
  // Destroying the socket joined its thread, which released the chunk sender.
  EXPECT_TRUE(outlet_.wait_for_end());
}

TEST(Queues, ConsumeOutgoingTakesAtMostMtuFromTheFront) {
  Queues queues;
  // An empty queue gives no piece at all, not an empty one.
  EXPECT_FALSE(queues.consume_outgoing(MTU));
  queues.outgoing.assign({1, 2, 3, 4, 5});
  EXPECT_EQ(queues.consume_outgoing(2), (Bytes{1, 2}));
  EXPECT_EQ(queues.consume_outgoing(20), (Bytes{3, 4, 5}));
  EXPECT_TRUE(queues.outgoing.empty());
}

}  // namespace
}  // namespace tyvo::socket
