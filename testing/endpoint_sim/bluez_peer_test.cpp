/*
 * Puts one endpoint simulation behind a simulated BlueZ device on the private bus and drives it
 * over D-Bus as the node does: Connect, AcquireNotify to get the notification descriptor, then
 * WriteValue in 20-byte pieces. The test checks the trap sent on acquire, the reply to a reboot
 * request, and the hang-up that follows it.
 */
#include "testing/endpoint_sim/bluez_peer.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "libtyvo/dbus/connection.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::testing::sim {
namespace {

using namespace std::chrono_literals;
using dbus::Value;

const auto* const bus_environment = install_private_system_bus();

constexpr const char* kAddress = "C0:FF:EE:00:00:07";
constexpr const char* kCharInterface = "org.bluez.GattCharacteristic1";

Value no_options() { return Value::dict("s", "v", {}); }

// Reads notifications until `count` frames from the endpoint have come (or a second passes).
Bytes read_frames(int fd, size_t count) {
  Bytes stream;
  size_t frames = 0;
  while (frames < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1 || (p.revents & POLLIN) == 0) break;
    uint8_t buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    stream.insert(stream.end(), buffer, buffer + n);
    frames = 0;
    // After each read, whole frames are counted again from the start of the buffer. The length
    // sits in bytes 4 and 5, little-endian, and a frame takes length + 8 bytes, so length 4 means
    // 12 bytes. Whatever has come, whole or not, is returned on time-out or end of file.
    for (size_t at = 0; at + 6 <= stream.size();) {
      const size_t length = stream[at + 4] | stream[at + 5] << 8;
      if (at + length + 8 > stream.size()) break;
      ++frames;
      at += length + 8;
    }
  }
  return stream;
}

TEST(BluezEndpoint, TrapsOnAcquireAnswersWritesAndDropsTheLinkOnReboot) {
  BluezSim bluez;
  bluez.add_device(kAddress);
  auto endpoint = std::make_shared<EndpointSim>();
  BluezEndpoint served(bluez, kAddress, endpoint);

  auto opened = dbus::Connection::open_system();
  ASSERT_TRUE(opened) << opened.error().message;
  dbus::Connection bus = std::move(*opened);
  auto call = [&](const std::string& path, const std::string& interface, const std::string& member,
                  const std::vector<Value>& args = {}) {
    return bus.call("org.bluez", path, interface, member, args, 1000ms);
  };
  const std::string service = bluez.device_path(kAddress) + "/service0010/";
  ASSERT_TRUE(call(bluez.device_path(kAddress), "org.bluez.Device1", "Connect"));
  auto acquired = call(service + "char0013", kCharInterface, "AcquireNotify", {no_options()});
  ASSERT_TRUE(acquired) << acquired.error().message;
  const int fd = (*acquired)[0].fd();

  // The trap is queued when the notification channel is acquired, so it is already waiting before
  // anything is written.
  const Bytes trap = read_frames(fd, 1);
  ASSERT_GE(trap.size(), 8u);
  EXPECT_EQ(trap[6], 0x01);  // opcode pair: trap
  EXPECT_EQ(trap[8], 0x04);

  // The trap's answer and a reboot, written as the node writes: 20 bytes a call.
  const Bytes frames = {0x55, 0xAA, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF0, 0x05, 0x00, 0xF9, 0x01,  // answer
                        0x55, 0xAA, 0x01, 0x00, 0x08, 0x00, 0x01, 0xF0, 0x02, 0x00, 0x02, 0xF0, 0x09, 0x01, 0xF7, 0x02};
  // The two frames take 28 bytes: the trap answer under pid 0 and the reboot request under pid 1.
  // They go out as writes of 20 and 8 bytes, so a frame straddles two writes.
  for (size_t at = 0; at < frames.size(); at += 20) {
    const Bytes piece(frames.begin() + static_cast<std::ptrdiff_t>(at),
                      frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), at + 20)));
    ASSERT_TRUE(call(service + "char0011", kCharInterface, "WriteValue", {Value::bytes(piece), no_options()}));
  }
  const Bytes reply = read_frames(fd, 1);
  ASSERT_GE(reply.size(), 12u);
  EXPECT_EQ(reply[2], 0x01);  // under the reboot's pid
  EXPECT_EQ(reply[8], 0x03);  // GETRESP
  EXPECT_TRUE(endpoint->violations().empty());
  EXPECT_EQ(endpoint->trap_answers(), 1);
  EXPECT_EQ(endpoint->state().reboots, 1);

  // The endpoint drops the link once its OK reply to the reboot is queued, and the simulated BlueZ
  // shows that as a hang-up on the descriptor.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);  // the endpoint went away to reboot
}

}  // namespace
}  // namespace tyvo::testing::sim
