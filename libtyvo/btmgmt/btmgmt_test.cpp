/*
 * Tests BTMgmt against a fake management kernel installed through set_socket_opener. The tests
 * cover byte-exact command packets, reply parsing, statuses turned into errors, time-outs, and the
 * skipping of events that do not answer the waiting command. Each fixture opens its client with a
 * 150 ms reply time-out, and TearDown destroys the client before it removes the opener.
 */
#include "libtyvo/btmgmt/btmgmt.h"

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "libtyvo/btmgmt/socket_opener.h"
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"

namespace tyvo::btmgmt {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeMgmtKernel;
using testing::KernelFault;
using testing::MgmtDevice;

// The time-out tests measure their waits against this value.
constexpr auto kShortTimeout = 150ms;

// device_address and kernel_device build the same six bytes, the chosen first byte followed by
// 0x22 to 0x66. Kernel type 2 is LeRandom, so the two forms name the same device.
Address device_address(uint8_t last, AddressType type = AddressType::LeRandom) {
  return Address{{last, 0x22, 0x33, 0x44, 0x55, 0x66}, type};
}

MgmtDevice kernel_device(uint8_t last, uint8_t type = 2) {
  return MgmtDevice{{last, 0x22, 0x33, 0x44, 0x55, 0x66}, type};
}

class BTMgmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The opener is set before create, so the client's socket leads to this test's fake kernel.
    set_socket_opener([this]() -> Result<int> { return kernel_.open_socket(); });
    auto opened = BTMgmt::create(kShortTimeout);
    ASSERT_TRUE(opened);
    mgmt_.emplace(std::move(*opened));
  }
  void TearDown() override {
    mgmt_.reset();
    set_socket_opener(nullptr);
  }

  FakeMgmtKernel kernel_;
  std::optional<BTMgmt> mgmt_;
};

// With no opener set, the real socket is tried; this test expects a host without Bluetooth, where
// opening fails with SocketError.
TEST(BTMgmtOpener, RealSocketIsRefusedWithoutBluetooth) {
  set_socket_opener(nullptr);
  EXPECT_EQ(open_kernel_socket().error(), Error::SocketError);
  EXPECT_EQ(BTMgmt::create().error(), Error::SocketError);
}

TEST_F(BTMgmtTest, CommandPacketsAreByteExact) {
  const Address device = device_address(0x11);
  struct Case {
    std::function<void(BTMgmt&)> run;
    Bytes packet;
  };
  // Each packet is a two-byte opcode, a two-byte controller index and a two-byte parameter length,
  // all little-endian, then the parameters. For example, Add Device is 0x0033 on index 0 with
  // length 8: six address bytes, type 0x02 and action 0x02. Supported Commands uses index 0xFFFF,
  // and the last case shows Unknown sent as type 0.
  const std::vector<Case> cases = {
      {[](BTMgmt& m) { m.get_supported_cmds(); }, {0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
      {[](BTMgmt& m) { m.get_connections(1); }, {0x15, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {[&](BTMgmt& m) { m.get_connection_info(0, device); },
       {0x31, 0x00, 0x00, 0x00, 0x07, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02}},
      {[&](BTMgmt& m) { m.add_device(0, device); },
       {0x33, 0x00, 0x00, 0x00, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02, 0x02}},
      {[&](BTMgmt& m) { m.remove_device(2, device); },
       {0x34, 0x00, 0x02, 0x00, 0x07, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02}},
      {[&](BTMgmt& m) { m.unpair_device(0, device_address(0x11, AddressType::LePublic)); },
       {0x1B, 0x00, 0x00, 0x00, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x01}},
      {[](BTMgmt& m) { m.set_scan_params(0, 0x0060, 0x0030); },
       {0x2C, 0x00, 0x00, 0x00, 0x04, 0x00, 0x60, 0x00, 0x30, 0x00}},
      {[&](BTMgmt& m) { m.add_device(0, device_address(0x11, AddressType::Unknown)); },
       {0x33, 0x00, 0x00, 0x00, 0x08, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x02}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].run(*mgmt_);
    // Each case waits until the fake has seen one more packet, so entry i is this case's packet;
    // the operation's result is not checked here.
    ASSERT_TRUE(kernel_.wait_for_commands(i + 1, 1s));
    EXPECT_EQ(kernel_.received()[i], cases[i].packet) << "case " << i;
  }
}

TEST_F(BTMgmtTest, GetConnectionsListsDevicesInReplyOrder) {
  auto none = mgmt_->get_connections(0);
  ASSERT_TRUE(none) << to_string(none.error());
  EXPECT_TRUE(none->empty());

  // The reply order is kept, not sorted, and type byte 7 comes back as Unknown.
  kernel_.set_connections({kernel_device(0x02), kernel_device(0x01), kernel_device(0x03, 7)});
  auto listed = mgmt_->get_connections(0);
  ASSERT_TRUE(listed) << to_string(listed.error());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0], device_address(0x02));
  EXPECT_EQ((*listed)[1], device_address(0x01));
  EXPECT_EQ((*listed)[2].address_type, AddressType::Unknown);
}

TEST_F(BTMgmtTest, SupportedCommandsAndEvents) {
  kernel_.set_supported({0x0002, 0x0033, 0x0015}, {0x0001, 0x000C});
  auto supported = mgmt_->get_supported_cmds();
  ASSERT_TRUE(supported) << to_string(supported.error());
  EXPECT_EQ(supported->commands, (std::vector<uint16_t>{0x0002, 0x0033, 0x0015}));
  EXPECT_EQ(supported->events, (std::vector<uint16_t>{0x0001, 0x000C}));
  EXPECT_TRUE(supported->is_cmd_supported(0x0033));
  EXPECT_FALSE(supported->is_cmd_supported(0x0034));
  EXPECT_TRUE(supported->is_event_supported(0x000C));
  EXPECT_FALSE(supported->is_event_supported(0x0033));
}

TEST_F(BTMgmtTest, DeviceCommandsOnTheKernelsLists) {
  kernel_.set_connections({kernel_device(0x01)});
  kernel_.set_connection_info(-60, 0xFC, 12);
  auto info = mgmt_->get_connection_info(0, device_address(0x01));
  ASSERT_TRUE(info) << to_string(info.error());
  EXPECT_EQ(info->address, device_address(0x01));
  EXPECT_EQ(info->rssi, -60);
  EXPECT_EQ(info->tx_power, 0xFC);
  EXPECT_EQ(info->max_tx_power, 12);
  // An address that is not on the connection list gives NotConnected.
  EXPECT_EQ(mgmt_->get_connection_info(0, device_address(0x09)).error(), Error::NotConnected);

  // Removing a device before it was added is refused with InvalidParameters.
  EXPECT_EQ(mgmt_->remove_device(0, device_address(0x05)).error(), Error::InvalidParameters);
  auto added = mgmt_->add_device(0, device_address(0x05));
  ASSERT_TRUE(added) << to_string(added.error());
  EXPECT_EQ(*added, device_address(0x05));
  EXPECT_EQ(kernel_.device_list(), (std::vector<MgmtDevice>{kernel_device(0x05)}));
  // Unpairing leaves the device on the list, since remove_device still succeeds after it; once the
  // device is removed, unpair reports NotPaired.
  EXPECT_EQ(*mgmt_->unpair_device(0, device_address(0x05)), device_address(0x05));
  EXPECT_EQ(*mgmt_->remove_device(0, device_address(0x05)), device_address(0x05));
  EXPECT_TRUE(kernel_.device_list().empty());
  EXPECT_EQ(mgmt_->unpair_device(0, device_address(0x05)).error(), Error::NotPaired);

  EXPECT_TRUE(mgmt_->set_scan_params(0, 0x0060, 0x0030));
  // A window of 0x30 above an interval of 0x10 is refused.
  EXPECT_EQ(mgmt_->set_scan_params(0, 0x0010, 0x0030).error(), Error::InvalidParameters);
  EXPECT_EQ(mgmt_->get_connections(3).error(), Error::InvalidIndex);
}

TEST_F(BTMgmtTest, FailureStatusesBecomeTheirErrors) {
  kernel_.set_powered(false);  // answered with a Command Status
  auto failed = mgmt_->get_connections(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::NotPowered);
  EXPECT_EQ(to_string(failed.error()), "NotPowered");

  kernel_.set_powered(true);
  // Status 0x20 has no name and maps to UnknownError; times = 1 limits the fault to a single
  // reply.
  kernel_.set_fault(0x0015, KernelFault{.status = 0x20, .times = 1});
  EXPECT_EQ(mgmt_->get_connections(0).error(), Error::UnknownError);
  // The mapping is the same whether the failure comes as a Command Complete or as a Command
  // Status.
  kernel_.set_fault(0x0002, KernelFault{.status = 0x14, .as_command_status = true, .times = 1});
  EXPECT_EQ(mgmt_->get_supported_cmds().error(), Error::PermissionDenied);
  EXPECT_TRUE(mgmt_->get_connections(0));  // a failed operation leaves the client usable
}

TEST_F(BTMgmtTest, SilentKernelTimesOut) {
  // The silent fault never answers, so the wait runs the full 150 ms; the upper bound allows 500
  // ms of scheduling slack.
  kernel_.set_fault(0x0015, KernelFault{.silent = true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mgmt_->get_connections(0).error(), Error::Timeout);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kShortTimeout);
  EXPECT_LT(waited, kShortTimeout + 500ms);
}

TEST_F(BTMgmtTest, OnlyTheReplyToTheWaitingCommandIsTaken) {
  kernel_.set_connections({kernel_device(0x01)});
  // Ahead of the real reply: broadcast noise, a reply to another opcode, a reply for
  // another controller, and a Command Complete of the same opcode with event code 0x0101.
  Bytes other_controller = FakeMgmtKernel::command_complete(0x0015, 1, 0, {1, 0, 9, 9, 9, 9, 9, 9, 2});
  Bytes odd_code = other_controller;
  // Byte 1 raises the event code to 0x0101 and byte 2 sets controller index 0, so only the event
  // code tells it apart from the real reply.
  odd_code[1] = 0x01;
  odd_code[2] = 0;
  kernel_.set_fault(0x0015, KernelFault{.before = {FakeMgmtKernel::event(0x000B, 0, {1, 2, 3}),
                                                   FakeMgmtKernel::command_complete(0x0002, 0xFFFF, 0, {0, 0, 0, 0}),
                                                   other_controller, odd_code}});
  auto listed = mgmt_->get_connections(0);
  ASSERT_TRUE(listed) << to_string(listed.error());
  EXPECT_EQ(*listed, (std::vector<Address>{device_address(0x01)}));
}

TEST_F(BTMgmtTest, LateReplyIsDroppedByTheNextExchange) {
  kernel_.set_connections({kernel_device(0x01)});
  // The reply comes 50 ms after the client gives up. The next exchange reads it first and drops
  // it, because it does not answer Get Supported Commands.
  kernel_.set_fault(0x0015, KernelFault{.delay = kShortTimeout + 50ms, .times = 1});
  EXPECT_EQ(mgmt_->get_connections(0).error(), Error::Timeout);
  kernel_.set_supported({0x0002}, {});
  std::this_thread::sleep_for(150ms);  // the stale Get Connections reply now waits in the socket
  auto supported = mgmt_->get_supported_cmds();
  ASSERT_TRUE(supported) << to_string(supported.error());
  EXPECT_EQ(supported->commands, (std::vector<uint16_t>{0x0002}));
}

TEST_F(BTMgmtTest, DeviceRepliesMustNameTheDeviceUnlessTheyFail) {
  const Bytes other_device = {0x99, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02};
  kernel_.set_fault(0x0033, KernelFault{.silent = true,
                                        .before = {FakeMgmtKernel::command_complete(0x0033, 0, 0, other_device)},
                                        .times = 1});
  // A successful reply that names device 0x99 is not taken as the answer, so the client waits
  // until it times out.
  EXPECT_EQ(mgmt_->add_device(0, device_address(0x01)).error(), Error::Timeout);

  kernel_.set_fault(0x0033, KernelFault{.silent = true,
                                        .before = {FakeMgmtKernel::command_complete(0x0033, 0, 0x0B, other_device)},
                                        .times = 1});
  // A failing status, here 0x0B, is taken even though the address differs, and becomes Rejected.
  EXPECT_EQ(mgmt_->add_device(0, device_address(0x01)).error(), Error::Rejected);

  // Unknown goes out as type 0 and comes back as 0, which is not 0xFF: never taken.
  EXPECT_EQ(mgmt_->add_device(0, device_address(0x01, AddressType::Unknown)).error(), Error::Timeout);
  kernel_.set_fault(0x0033, KernelFault{.status = 0x0D, .times = 1});
  // Because a failure skips the address check, the Unknown address now gets its error instead of a
  // time-out.
  EXPECT_EQ(mgmt_->add_device(0, device_address(0x01, AddressType::Unknown)).error(), Error::InvalidParameters);
}

TEST_F(BTMgmtTest, RepliesShorterThanTheyClaimAreRefused) {
  kernel_.set_connections({kernel_device(0x01), kernel_device(0x02)});
  struct Case {
    uint16_t opcode;
    KernelFault fault;
    std::function<Error(BTMgmt&)> run;
    Error expected;
  };
  auto connections = [](BTMgmt& m) { return m.get_connections(0).error(); };
  auto supported = [](BTMgmt& m) { return m.get_supported_cmds().error(); };
  auto info = [](BTMgmt& m) { return m.get_connection_info(0, device_address(0x01)).error(); };
  const std::vector<Case> cases = {
      {0x0015, KernelFault{.truncate_to = 20}, connections, Error::UnknownError},  // second entry cut off
      {0x0015, KernelFault{.claim_count = 3}, connections, Error::UnknownError},   // one entry too many
      {0x0015, KernelFault{.claim_count = 0xFFFF}, connections, Error::UnknownError},
      {0x0015, KernelFault{.truncate_to = 8}, connections, Error::Timeout},  // no status byte: no reply
      {0x0002, KernelFault{.claim_count = 200}, supported, Error::UnknownError},
      {0x0031, KernelFault{.truncate_to = 17}, info, Error::UnknownError},
  };
  // Each case sets one fault, runs one command and then clears the fault with times = 0, so the
  // next case starts clean.
  for (size_t i = 0; i < cases.size(); ++i) {
    kernel_.set_fault(cases[i].opcode, cases[i].fault);
    EXPECT_EQ(cases[i].run(*mgmt_), cases[i].expected) << "case " << i;
    kernel_.set_fault(cases[i].opcode, KernelFault{.times = 0});
  }
}

TEST_F(BTMgmtTest, HungUpSocketEndsTheExchange) {
  // A second client is opened on the fixture's fake and then overwritten by a move, which closes
  // its first socket.
  auto other = BTMgmt::create(kShortTimeout);
  ASSERT_TRUE(other);
  {
    // The fake kernel is destroyed at the end of the block, which hangs up the orphan's socket.
    // The client that took that socket over then fails with UnknownError instead of timing out.
    FakeMgmtKernel gone;
    set_socket_opener([&]() -> Result<int> { return gone.open_socket(); });
    auto orphan = BTMgmt::create(kShortTimeout);
    ASSERT_TRUE(orphan);
    *other = std::move(*orphan);
  }
  EXPECT_EQ(other->get_connections(0).error(), Error::UnknownError);
}

}  // namespace
}  // namespace tyvo::btmgmt
