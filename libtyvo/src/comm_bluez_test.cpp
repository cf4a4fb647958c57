// The engine on the GATT socket transport, through the simulated BlueZ on a private bus, to a
// simulated endpoint: the same D-Bus calls and descriptors the engine uses on a node.
#include <gtest/gtest.h>

#include "libtyvo/src/comm.h"
#include "libtyvo/src/testing/comm_calls.h"
#include "testing/dbus_bus/private_bus.h"
#include "testing/endpoint_sim/bluez_peer.h"

namespace tyvo::comm {
namespace {

using namespace comm_test;

// Runs once at static initialisation, before any test body creates a connection.
const auto* const bus_environment = testing::install_private_system_bus();

constexpr const char* kAddress = "C0:FF:EE:00:00:21";

TEST(CommOverBluez, CommandsAndACompressedStreamThenTheLinkDrops) {
  testing::BluezSim bluez;
  // The notification size of 244 below is this MTU of 247 less the 3-byte ATT header.
  bluez.add_device(kAddress, testing::DeviceOptions{.mtu = 247});
  sim::EndpointState state;
  state.samples[1][0] = stored(31, wave(20000));
  auto endpoint = std::make_shared<sim::EndpointSim>(state);
  sim::Faults shape;
  shape.notification_size = 244;
  endpoint->set_faults(shape);
  sim::BluezEndpoint served(bluez, kAddress, endpoint);
  // The device is marked connected only after the simulated endpoint serves it, before the engine
  // is built.
  bluez.set_connected(kAddress, true);

  const std::string service = bluez.device_path(kAddress) + "/service0010/";
  auto [stats_tx, stats_rx] = queue::channel<endpoint::Stat>(transport::kStatsQueueCapacity);
  // The first path is read from and the second written to, matching the constructor's rd and wr
  // order.
  auto comm = std::make_unique<Comm>(service + "char0013", service + "char0011", std::move(stats_tx));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!comm->is_ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(comm->is_ready());

  EXPECT_EQ(must<endpoint::EndpointInfo>([&](auto tx) { comm->info(std::move(tx)); }).name, "SIM-EP");
  // With compression set to true, the stream path is used only if the simulated endpoint announced
  // streaming.
  auto sample = must<endpoint::Sample>([&](auto tx) { comm->get_sample(std::move(tx), 1, false, true); });
  EXPECT_EQ(sample.status, SAMPLE_STATUS_VALID);
  EXPECT_EQ(sample.data, wave(20000));
  EXPECT_TRUE(endpoint->violations().empty());
  // Every write the engine made through the simulated BlueZ must stay within 20 bytes, whatever
  // the MTU.
  for (const auto& record : bluez.calls()) {
    if (record.member == "WriteValue") {
      EXPECT_LE(record.bytes.size(), 20u);
    }
  }
  EXPECT_EQ(stats_rx.try_recv().outcome, WaitOutcome::Value);  // the transport counts bytes

  // Once the link drops, a new command is taken but never answered, so only the caller's time-out
  // ends it.
  bluez.drop_link(kAddress);
  auto after = call<endpoint::EndpointStatus>([&](auto tx) { comm->status(std::move(tx)); }, kSilence);
  EXPECT_EQ(after.outcome, WaitOutcome::TimedOut);
  // Destroying the engine after the link loss must still return.
  comm.reset();
}

}  // namespace
}  // namespace tyvo::comm
