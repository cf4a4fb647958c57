// The binding over the real library on the simulated BlueZ and endpoint: what the binding
// writes in its byte layouts is what the library carries and what it reads back.
#include <gtest/gtest.h>

#include "libtyvo/binding/binding.h"
#include "libtyvo/binding/errors.h"
#include "libtyvo/binding/layouts.h"
#include "libtyvo/src/testing/ffi_world.h"
#include "testing/dbus_bus/private_bus.h"

namespace tyvo::binding {
namespace {

const auto* const bus_environment = testing::install_private_system_bus();

constexpr Duration kTimeout = std::chrono::seconds(10);

class BindingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ffi_test::WorldOptions options;
    options.open_adapter = false;
    world_ = std::make_unique<ffi_test::World>(std::move(options));
    auto adapter = Adapter::NewAdapter(0, 2);
    ASSERT_TRUE(adapter.ok()) << adapter.error().message();
    adapter_ = std::move(adapter).value();
    auto endpoint = adapter_->NewEndpoint(ffi_test::kAddress);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
    endpoint_ = std::move(endpoint).value();
    ASSERT_TRUE(ffi_test::eventually([&] { return endpoint_->IsReady(); }));
  }

  void TearDown() override {
    if (endpoint_) endpoint_->Close();
    if (adapter_) adapter_->Close();
    endpoint_.reset();
    adapter_.reset();
    world_.reset();
  }

  std::unique_ptr<ffi_test::World> world_;
  std::unique_ptr<Adapter> adapter_;
  std::unique_ptr<Endpoint> endpoint_;
};

TEST_F(BindingEndToEnd, SettingsAreWrittenAndReadBackInTheirLayouts) {
  EXPECT_EQ(*endpoint_->SetSampleFreq(25600, kTimeout), 25600);
  EXPECT_EQ(*endpoint_->SampleFreq(kTimeout), 25600);
  EXPECT_EQ(*endpoint_->SetSampleDuration(std::chrono::seconds(3), kTimeout), std::chrono::seconds(3));
  EXPECT_EQ(*endpoint_->SampleDuration(kTimeout), std::chrono::seconds(3));
  EXPECT_EQ(*endpoint_->SetS2SDuration(std::chrono::minutes(30), kTimeout), std::chrono::minutes(30));
  EXPECT_EQ(*endpoint_->S2SDuration(kTimeout), std::chrono::minutes(30));

  const Timestamp now = TimeFromUnixNanos(1765000000123456789);
  EXPECT_EQ(*endpoint_->SetClock(now, kTimeout), now);
  EXPECT_EQ(*endpoint_->Clock(kTimeout), now);

  const MotionDetectionCfg motion{80, 1, 20, 400, 2, 4000, 10, 5, 6};
  EXPECT_EQ(*endpoint_->SetMotionDetectionCfg(motion, kTimeout), motion);
  EXPECT_EQ(*endpoint_->GetMotionDetectionCfg(kTimeout), motion);
  const Adxl362Cfg adxl{3, 2, 1, 1};
  EXPECT_EQ(*endpoint_->SetAdxl362Cfg(adxl, kTimeout), adxl);
  EXPECT_EQ(*endpoint_->GetAdxl362Cfg(kTimeout), adxl);
  const SampleSensorsCfg sensors{0x0105};
  EXPECT_EQ(*endpoint_->SetSampleSensorsCfg(sensors, kTimeout), sensors);
  EXPECT_EQ(*endpoint_->GetSampleSensorsCfg(kTimeout), sensors);

  EXPECT_EQ(*endpoint_->SetWorkMode(WORK_MODE_ON_DEMAND, kTimeout), WORK_MODE_ON_DEMAND);
  EXPECT_EQ(*endpoint_->WorkMode(kTimeout), WORK_MODE_ON_DEMAND);

  // The endpoint keeps the bytes the binding laid out.
  testing::sim::EndpointState kept = world_->sim->state();
  EXPECT_EQ(kept.settings[testing::sim::attr::kMotionDetection], EncodeMotionDetection(motion));
  EXPECT_EQ(kept.settings[testing::sim::attr::kClock], EncodeTime(now));
  EXPECT_EQ(kept.settings[testing::sim::attr::kSampleSensors], EncodeSampleSensors(sensors));
}

TEST_F(BindingEndToEnd, RefusalsAndAbsencesBecomeTheirErrors) {
  // Stages only move forward: the library reports the endpoint's refusal as "not supported",
  // which is no success.
  EXPECT_EQ(*endpoint_->ProdLifeCycle(kTimeout), 2);
  EXPECT_TRUE(endpoint_->SetProdLifeCycle(1, kTimeout).Is(kUnexpectedResult));
  EXPECT_TRUE(endpoint_->SetProdLifeCycle(3, kTimeout).ok());
  EXPECT_EQ(world_->sim->state().life_cycle, 3);
  // The log-event queue is empty: no event, and an error says so.
  EXPECT_FALSE(endpoint_->LogEvent(kTimeout).ok());

  endpoint_->Close();
  EXPECT_TRUE(endpoint_->Status(kTimeout).error().Is(kAlreadyClosed));
  EXPECT_FALSE(endpoint_->IsReady());
}

}  // namespace
}  // namespace tyvo::binding
