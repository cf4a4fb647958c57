/*
 * Tests read_pending over a SOCK_SEQPACKET socket pair, where each send arrives as one packet. The
 * tests check how the reader gives way to the writer after a wake-up, and each of its three ways
 * to end.
 */
#include "libtyvo/src/link_wait.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tyvo::link_wait {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The notification descriptor's two ends, as BlueZ hands them out: one packet per notification.
class ReadPendingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }

  void notify(const Bytes& bytes) { ASSERT_EQ(send(fds_[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  // read_size defaults to 8, so a 10-byte packet delivers only 8 bytes.
  ReadOutcome read(size_t read_size = 8) {
    // Every delivered chunk is recorded, whether or not it is refused. accept_ decides whether
    // read_pending carries on.
    return read_pending(fds_[0], read_size, wakeup_, running_, [this](Bytes chunk) {
      chunks_.push_back(std::move(chunk));
      return accept_;
    });
  }

  int fds_[2] = {-1, -1};
  Wakeup wakeup_;
  std::atomic<bool> running_{true};
  bool accept_ = true;
  std::vector<Bytes> chunks_;
};

TEST_F(ReadPendingTest, AWakeUpGivesTheWriterItsTurnOnlyOncePendingInputIsRead) {
  notify({1, 2, 3});
  notify({4, 5, 6, 7, 8, 9, 10, 11, 12, 13});  // longer than one read: the rest is dropped
  wakeup_.signal();
  EXPECT_EQ(read(), ReadOutcome::kIdle);
  // The second packet's last two bytes are gone: a SEQPACKET read of 8 bytes discards the rest of
  // that packet.
  EXPECT_EQ(chunks_, (std::vector<Bytes>{{1, 2, 3}, {4, 5, 6, 7, 8, 9, 10, 11}}));

  wakeup_.signal();  // nothing pending: the writer's turn at once
  EXPECT_EQ(read(), ReadOutcome::kIdle);
  EXPECT_EQ(chunks_.size(), 2u);
}

TEST_F(ReadPendingTest, WaitsWithoutATimeOutForInputAndTheWakeUp) {
  // The peer sends after 50 ms and signals 50 ms later. read() must block through both waits,
  // since there is no time-out, and still return kIdle with the byte delivered.
  std::thread peer([this] {
    std::this_thread::sleep_for(50ms);
    notify({7});
    std::this_thread::sleep_for(50ms);
    wakeup_.signal();
  });
  EXPECT_EQ(read(), ReadOutcome::kIdle);
  peer.join();
  EXPECT_EQ(chunks_, (std::vector<Bytes>{{7}}));
}

TEST_F(ReadPendingTest, EndsOnStopHangUpOrARefusedChunk) {
  // The wake-up makes poll return, and the cleared flag then ends the read.
  running_ = false;
  wakeup_.signal();
  EXPECT_EQ(read(), ReadOutcome::kEnd);

  running_ = true;
  notify({1});
  accept_ = false;
  // The refused chunk ends the read, but it was still handed over and recorded.
  EXPECT_EQ(read(), ReadOutcome::kEnd);

  accept_ = true;
  notify({2});
  // Closing the peer gives a hang-up. The pending {2} is read first, and the following empty read
  // with POLLHUP ends the reader.
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(read(), ReadOutcome::kEnd);  // what came before the hang-up is read first
  EXPECT_EQ(chunks_, (std::vector<Bytes>{{1}, {2}}));
}

}  // namespace
}  // namespace tyvo::link_wait
