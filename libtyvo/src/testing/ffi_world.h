// The simulated world behind the C interface: a private system bus, the simulated BlueZ with
// one simulated endpoint behind it, a fake management kernel, and fast link timing. Tests
// reach the library only through its C functions.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "libtyvo/btmgmt/socket_opener.h"
#include "libtyvo/include/tyvo.h"
#include "libtyvo/src/link_timing.h"
#include "libtyvo/src/log.h"
#include "libtyvo/src/testing/thread_census.h"
#include "testing/bluez_sim/bluez_sim.h"
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"
#include "testing/endpoint_sim/bluez_peer.h"
#include "testing/endpoint_sim/endpoint_sim.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::ffi_test {

using namespace std::chrono_literals;
namespace sim = testing::sim;

inline constexpr const char* kAddress = "C0:FF:EE:00:00:31";
inline constexpr auto kPatience = 20s;

// Management opcodes the fake kernel offers in direct mode: no Add Device.
inline const std::vector<uint16_t> kDirectModeCommands = {0x0002, 0x0015, 0x0031, 0x0034};

inline link_timing::LinkTiming fast_timing() {
  link_timing::LinkTiming timing;
  timing.event_idle = 20ms;
  timing.connect_failure_pause = 50ms;
  timing.add_device_interval = 100ms;
  timing.add_device_failure_pause = 100ms;
  return timing;
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

using thread_census::thread_ids;

// A vibration-like record that compresses well.
inline sim::Bytes wave(size_t size) {
  sim::Bytes data(size);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const auto v = static_cast<int16_t>(1000 * std::sin(static_cast<double>(i) / 40.0));
    data[i] = static_cast<uint8_t>(v);
    data[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  }
  return data;
}

struct WorldOptions {
  sim::EndpointState state;
  bool auto_connect = false;  // the kernel offers Add Device
  link_timing::LinkTiming timing = fast_timing();
  bool open_adapter = true;  // false: the test opens the adapter itself
};

class World {
 public:
  explicit World(WorldOptions options = {}) {
    if (std::getenv("TYVO_TEST_LOG")) log::set_max_level(log::Level::Debug);
    link_timing::set_lock_directory(lock_dir_);
    link_timing::set_link_timing(options.timing);
    btmgmt::set_socket_opener([this]() -> btmgmt::Result<int> { return kernel.open_socket(); });
    if (!options.auto_connect) kernel.set_supported(kDirectModeCommands, {});
    bluez.add_device(kAddress, testing::DeviceOptions{.mtu = 247}, false);
    sim = std::make_shared<sim::EndpointSim>(options.state);
    sim::Faults shape;
    shape.notification_size = 244;
    sim->set_faults(shape);
    served_ = std::make_unique<sim::BluezEndpoint>(bluez, kAddress, sim);
    if (options.open_adapter) adapter = adapter_new(0, 2);
  }

  ~World() {
    adapter_free(adapter);
    served_.reset();
    btmgmt::set_socket_opener(nullptr);
  }

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const std::string& lock_dir() const { return lock_dir_; }

  // A ready endpoint, or null when it does not get ready in time.
  Endpoint* ready_endpoint(const char* address = kAddress) {
    Endpoint* endpoint = adapter_new_endpoint(adapter, address);
    if (endpoint == nullptr) return nullptr;
    if (!eventually([&] { return endpoint_is_ready(endpoint); })) {
      endpoint_free(endpoint);
      return nullptr;
    }
    return endpoint;
  }

  testing::FakeMgmtKernel kernel;
  testing::BluezSim bluez;
  std::shared_ptr<sim::EndpointSim> sim;
  Adapter* adapter = nullptr;

 private:
  tyvo::testing::TempFolder lock_folder_{"tyvo_ffi_test_"};
  std::string lock_dir_ = lock_folder_.string();
  std::unique_ptr<sim::BluezEndpoint> served_;
};

}  // namespace tyvo::ffi_test
