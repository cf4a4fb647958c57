// A BLE device on the fake library with one endpoint, and the log lines it writes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "agent/components/collector/acquisition/ble/ble_device.h"
#include "agent/config/store.h"
#include "libtyvo/binding/testing/fake_tyvo.h"

namespace tyvo::acquisition::ble {

// Each test gets a fresh device 0 holding endpoint 3 on kAddress, tagged "a" and "b". It also gets
// script_, the fake's record of that endpoint, through which tests set replies and read calls.
class BLETest : public ::testing::Test {
 protected:
  static constexpr const char* kAddress = "aa:bb:cc:dd:ee:ff";

  void SetUp() override {
    // The fake library is one shared instance, so it is reset before each test to drop earlier
    // scripts and calls.
    lib_.Reset();
    // Log lines are appended under log_mu_, since endpoint threads may log while a test reads
    // Log().
    logging::LogCore::Standard().SetOutput([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_ += line;
    });
    cfg_ = InitEndpointConfig(config::Config(store_, "", config::UnmarshalDefault::kRegister));
    ep_cfg_.DefaultDeviceConfig();
    ep_cfg_.Sampling = {std::chrono::hours(1), 20833, std::chrono::seconds(4)};
    auto device = NewBLEDevice(
        0, BLEDeviceCfg{std::chrono::seconds(2), std::chrono::seconds(30), 4, std::chrono::milliseconds(1)});
    ASSERT_TRUE(device.ok());
    device_ = std::move(device).value();
    ASSERT_TRUE(device_->NewEndpoint(3, kAddress, {"a", "b"}, cfg_, ep_cfg_).ok());
    endpoint_ = device_->Endpoints().front();
    script_ = lib_.Endpoint(kAddress);
  }

  void TearDown() override {
    device_->Close();
    logging::LogCore::Standard().SetOutput([](std::string_view line) { fputs(std::string(line).c_str(), stderr); });
    // After the device is closed, the fake must report nothing outstanding and no wrong releases.
    EXPECT_EQ(lib_.Outstanding(), 0);
    EXPECT_EQ(lib_.WrongReleases(), 0);
  }

  // Returns a copy, so callers can search it without holding the lock.
  std::string Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  // Sensors 0 (vibration, vertical) to 4 (temp).
  void ScriptIdentity() {
    // Sets the identity the fake returns, then reads it with UpdateInfo so that Info and the
    // sample commands have sensors to check against.
    script_->info = {{'u', '1'}, "EP",       "tyvo", "02.01.2001",
                     "main",     "tyvo_ep2", "1.4",  {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {3, 3, 0}, {4, 2, 0}}};
    ASSERT_TRUE(endpoint_->UpdateInfo().ok());
  }

  binding::fake::FakeLibrary& lib_ = binding::fake::FakeLibrary::Get();
  std::shared_ptr<config::Store> store_ = std::make_shared<config::Store>();
  EndpointCfg cfg_;
  PerEpCFG ep_cfg_;
  std::shared_ptr<BLEDevice> device_;
  std::shared_ptr<Endpoint> endpoint_;
  std::shared_ptr<binding::fake::FakeEndpoint> script_;
  std::mutex log_mu_;
  std::string log_;
};

}  // namespace tyvo::acquisition::ble
