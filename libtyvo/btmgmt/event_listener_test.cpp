/*
 * Runs the listener against a fake management kernel installed as the socket opener. Each test
 * waits until the listener's socket is open, broadcasts raw events through the fake, and then
 * checks what reaches the receiving end of a queue, or that destroying the listener does not hang.
 * The last test clears the opener and checks the socket error path.
 */
#include "libtyvo/btmgmt/event_listener.h"

#include <chrono>

#include <gtest/gtest.h>

#include "libtyvo/btmgmt/socket_opener.h"
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"

namespace tyvo::btmgmt {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeMgmtKernel;

// Eight parameter bytes: address bytes 0x11 to 0x66, type byte 0x02, then the reason.
Bytes disconnected(uint8_t reason, uint16_t index = 0) {
  return FakeMgmtKernel::event(kDeviceDisconnected, index, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02, reason});
}

class EventListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_socket_opener([this]() -> Result<int> { return kernel_.open_socket(); });
  }
  void TearDown() override { set_socket_opener(nullptr); }

  void wait_for_listener() {
    // Waits up to about 1000 ms for the fake to report an open socket before any event is
    // broadcast.
    for (int i = 0; i < 1000 && kernel_.open_sockets() == 0; ++i) std::this_thread::sleep_for(1ms);
  }

  FakeMgmtKernel kernel_;
};

TEST_F(EventListenerTest, ForwardsOnlyDisconnectionsAfterFailedAuthentication) {
  auto [sender, receiver] = queue::channel<DeviceDisconnectedEvent>(8);
  auto listener = BTMgmtEventListener::create(sender);
  ASSERT_TRUE(listener);
  wait_for_listener();

  Bytes longer = disconnected(4);
  longer.push_back(0);
  // Only the last of the four events passes the filter. Reason 3, a 15-byte event and event code
  // 0x000B are all dropped.
  kernel_.broadcast(disconnected(3));
  kernel_.broadcast(longer);
  kernel_.broadcast(FakeMgmtKernel::event(0x000B, 0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02, 4}));
  kernel_.broadcast(disconnected(4, 1));

  auto received = receiver.recv_timeout(1s);
  ASSERT_TRUE(received.value);
  auto& event = received.value;
  EXPECT_EQ(event->event_code, kDeviceDisconnected);
  EXPECT_EQ(event->ctrl_index, 1);
  EXPECT_EQ(event->param_length, 8);
  EXPECT_EQ(event->address.to_string(), "66:55:44:33:22:11");
  EXPECT_EQ(event->address.address_type, AddressType::LeRandom);
  EXPECT_EQ(event->reason, 4);
  // A second, shorter wait that finds nothing shows the dropped events were never queued.
  EXPECT_EQ(receiver.recv_timeout(50ms).outcome, queue::WaitOutcome::TimedOut);
}

TEST_F(EventListenerTest, StopsWhileItsQueueIsFull) {
  auto [sender, receiver] = queue::channel<DeviceDisconnectedEvent>(1);
  auto listener = BTMgmtEventListener::create(sender);
  ASSERT_TRUE(listener);
  wait_for_listener();
  kernel_.broadcast(disconnected(4));
  kernel_.broadcast(disconnected(4));
  // Capacity 1: the first event fills the queue and the second leaves the listener waiting in
  // send, yet destroying the listener must still finish well within 500 ms.
  std::this_thread::sleep_for(50ms);  // the second one waits for room
  auto start = std::chrono::steady_clock::now();
  listener->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(EventListenerTest, EndsWhenTheReceiverIsGone) {
  auto [sender, receiver] = queue::channel<DeviceDisconnectedEvent>(4);
  auto listener = BTMgmtEventListener::create(sender);
  ASSERT_TRUE(listener);
  wait_for_listener();
  { auto gone = std::move(receiver); }
  kernel_.broadcast(disconnected(4));
  std::this_thread::sleep_for(20ms);
  listener->reset();  // joins the ended thread, then closes the socket
}

TEST(EventListenerOpen, ReportsTheSocketError) {
  // There is no fixture here. Clearing the opener makes create go through open_kernel_socket, and
  // the test expects that to fail with SocketError.
  set_socket_opener(nullptr);
  auto [sender, receiver] = queue::channel<DeviceDisconnectedEvent>(1);
  EXPECT_EQ(BTMgmtEventListener::create(sender).error(), Error::SocketError);
}

}  // namespace
}  // namespace tyvo::btmgmt
