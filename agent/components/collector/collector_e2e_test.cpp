// The collector end to end: a real BLE endpoint over the library's own code, on a simulated
// BlueZ with a simulated endpoint behind it that holds samples.
#include <gtest/gtest.h>

#include "agent/application/testing/component_services.h"
#include "agent/components/collector/acquisition/ble/ble_device.h"
#include "agent/components/collector/collector.h"
#include "agent/components/collector/testing/bus_recorder.h"
#include "agent/config/testing/store_fixture.h"
#include "libtyvo/binding/layouts.h"
#include "libtyvo/src/testing/ffi_world.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::collector {
namespace {

// Installed during static initialization, before any test builds a world that uses the system bus.
const auto* const bus_environment = ::tyvo::testing::install_private_system_bus();

namespace sim = ::tyvo::testing::sim;
using ffi_test::wave;
using testing::BusRecorder;
namespace type = pubsub::message_type;

// Base sample time; Holding orders its samples by adding whole seconds of 1'000'000'000 ns.
constexpr std::uint64_t kTime = 1700000000000000000;  // nanoseconds since 1970

// The payload is wave(size), the same pattern the tests compare published data against.
sim::StoredSample Stored(std::uint64_t time, std::size_t size) {
  sim::StoredSample stored;
  stored.timestamp = time;
  stored.data = wave(size);
  return stored;
}

class CollectorEndToEnd : public config::StoreFixture {
 protected:
  // Sets up one BLE endpoint at kAddress on device 0, backed by a simulated endpoint in `state`. A
  // recorder accepts or rejects every sample according to `accept`. The collector runs the naive
  // strategy with a 10 ms polling interval. The recorder subscribes to the samples topic before
  // Start, so the poller awaits acceptance.
  void Open(sim::EndpointState state, bool accept) {
    ffi_test::WorldOptions options;
    options.state = std::move(state);
    options.open_adapter = false;
    world_ = std::make_unique<ffi_test::World>(std::move(options));
    LoadFile("[collector]\npolling_interval = \"10ms\"\nstrategy_name = \"naive\"\n");
    auto cfg = acquisition::InitEndpointConfig(root_);
    auto device = acquisition::ble::NewBLEDevice(
        0, acquisition::ble::BLEDeviceCfg{std::chrono::seconds(10), std::chrono::seconds(30), 2,
                                          std::chrono::milliseconds(5)});
    ASSERT_TRUE(device.ok()) << device.error().message();
    device_ = std::move(device).value();
    ASSERT_TRUE(device_->NewEndpoint(7, ffi_test::kAddress, {}, cfg, acquisition::PerEpCFG{}).ok());
    recorder_ = std::make_unique<BusRecorder>(
        bus_, std::vector<pubsub::Topic>{pubsub::TopicEndpointActivity, pubsub::TopicNodeEvents, pubsub::TopicSamples},
        [accept](const acquisition::SampleWrapper&) { return accept; });
    std::shared_ptr<acquisition::Device> shared = device_;
    collector_ = std::make_unique<Collector>(
        Inventory{[] { return std::string("node-e2e"); },
                  [shared] { return std::vector<std::shared_ptr<acquisition::Device>>{shared}; },
                  [shared](const std::string&) -> Result<std::shared_ptr<acquisition::Device>> { return shared; }},
        CollectorOptions{{std::chrono::milliseconds(10), std::chrono::milliseconds(500)}, {}});
    collector_->InitConfiguration(root_);
    ASSERT_TRUE(collector_->Start(services_).ok());
  }
  // The collector stops first, so that no consumption uses the recorder, the device or the
  // simulated world after they are gone.
  void TearDown() override {
    if (collector_) collector_->Close();
    recorder_.reset();
    if (device_) device_->Close();
    device_.reset();
    world_.reset();
  }
  // Waits for the recorder to see a consume-finish message; a false result fails the calling test.
  bool Finished() {
    return recorder_->WaitFor(
        [](const BusRecorder& r) { return !r.Of<pubsub::Message>(type::kConsumeFinish).empty(); });
  }
  // Counts the occupied sample slots across all sensors of the simulated endpoint; this is 4 for
  // Holding().
  std::size_t StoredOnEndpoint() {
    std::size_t n = 0;
    for (const auto& [sensor, slots] : world_->sim->state().samples) {
      for (const auto& slot : slots) n += slot.has_value();
    }
    return n;
  }

  std::unique_ptr<ffi_test::World> world_;
  std::shared_ptr<acquisition::ble::BLEDevice> device_;
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  application::testing::ComponentServices services_{root_, bus_};
  std::unique_ptr<BusRecorder> recorder_;
  std::unique_ptr<Collector> collector_;
};

// Four samples in all. Sensor 0 holds two, with the older one in slot 1. Sensor 3 holds one, and
// sensor 1 holds one with a wrong CRC; sensor 2 holds none. The three intact samples total 55000
// bytes.
sim::EndpointState Holding() {
  sim::EndpointState state;
  state.samples[0][0] = Stored(kTime + 1'000'000'000, 30000);
  state.samples[0][1] = Stored(kTime, 20000);
  state.samples[3][0] = Stored(kTime + 5'000'000'000, 5000);
  sim::StoredSample damaged = Stored(kTime + 2'000'000'000, 4000);
  damaged.wrong_crc32 = 0x12345678;
  state.samples[1][0] = damaged;
  return state;
}

TEST_F(CollectorEndToEnd, AConsumptionTakesEverySampleByteExactAndLeavesTheEndpointEmpty) {
  Open(Holding(), true);
  ASSERT_TRUE(Finished());
  auto samples = recorder_->Samples();
  ASSERT_EQ(samples.size(), 3u);  // the damaged one is deleted, not published
  EXPECT_EQ(samples[0]->Sample->Sensor, 0);
  EXPECT_TRUE(samples[0]->Sample->Data == wave(20000));  // oldest first
  EXPECT_EQ(samples[0]->Sample->Time, binding::TimeFromUnixNanos(kTime));
  // A sensor found empty ends its pass: sensor 3 is asked once 0, 1 and 2 are known empty.
  EXPECT_EQ(samples[1]->Sample->Sensor, 0);
  EXPECT_TRUE(samples[1]->Sample->Data == wave(30000));
  EXPECT_EQ(samples[2]->Sample->Sensor, 3);
  EXPECT_TRUE(samples[2]->Sample->Data == wave(5000));
  // The published endpoint id is the BLE address.
  EXPECT_EQ(samples[0]->EndpointId, ffi_test::kAddress);
  EXPECT_EQ(StoredOnEndpoint(), 0u);
  // After consuming, the endpoint has been sent to sleep.
  EXPECT_TRUE(world_->sim->state().slept_for.has_value());

  auto events = recorder_->Of<pubsub::EpConnectedEventData>(type::kEpConnectedEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->HWRevision, "sarn_beta");
  EXPECT_EQ(events[0]->Values.at("consumedSamplesAmount"), 3);
  // The total counts only the three published samples; the 4000 damaged bytes are left out.
  EXPECT_EQ(events[0]->Values.at("totalSamplesSizeDownloadedBytes"), 20000 + 5000 + 30000);
  EXPECT_EQ(events[0]->Values.at("isConsumptionError"), false);
  // Only checked to be positive.
  EXPECT_GT(events[0]->Values.at("receivedBytesDuringConsumption").get<std::uint64_t>(), 0u);
  // The simulated endpoint records protocol violations, and none may occur.
  EXPECT_TRUE(world_->sim->violations().empty());
}

TEST_F(CollectorEndToEnd, WithoutAcceptanceEverySampleStaysOnTheEndpoint) {
  Open(Holding(), false);
  ASSERT_TRUE(Finished());
  // After the consumer rejects the first sample, no other sample is published.
  EXPECT_EQ(recorder_->Samples().size(), 1u);
  // Nothing is deleted, not even the damaged sample, so all four slots stay occupied.
  EXPECT_EQ(StoredOnEndpoint(), 4u);
  auto events = recorder_->Of<pubsub::EpConnectedEventData>(type::kEpConnectedEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Values.at("isConsumptionError"), true);
}

}  // namespace
}  // namespace tyvo::collector
