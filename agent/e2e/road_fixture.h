// The whole road of a sample on one machine, with real parts only: a private dbus-daemon with
// the simulated BlueZ and simulated endpoints behind it, emulated endpoints from folders, the
// real tyvo-node (its Bluetooth management socket served by a fake kernel in this process),
// LevelDB in a temporary folder, and a mosquitto broker with TLS and the JWT auth plugin whose
// observer plays the cloud.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "agent/e2e/agent_process.h"
#include "testing/bluez_sim/bluez_sim.h"
#include "testing/btmgmt_kernel/fake_mgmt_kernel.h"
#include "testing/endpoint_sim/bluez_peer.h"
#include "testing/endpoint_sim/endpoint_sim.h"
#include "testing/mgmt_relay/mgmt_socket_server.h"
#include "testing/mqtt_broker/mqtt_broker.h"

namespace tyvo::e2e {

namespace sim = ::tyvo::testing::sim;
using namespace std::chrono_literals;

inline constexpr char kNodeId[] = "n1";
inline constexpr char kSamplesTopic[] = "/devices/n1/events/samples";

// A sample as the cloud identifies it: endpoint id, sensor number (from 1) and sample time (Unix ns).
using SampleKey = std::tuple<std::string, int, std::int64_t>;

// An EndpointSample read from the broker, checked on the way: its data is a whole gzip member
// and its checksum is the MD5 of that member.
struct ReceivedSample {
  SampleKey key;
  std::string data;  // gunzipped
  bool checksum_ok = false;
  bool gzip_ok = false;
  std::string uuid;
};

// One line per sample: endpoint, sensor, time, size and whether its checks held.
std::string Describe(const std::vector<ReceivedSample>& samples);

// Vibration-like bytes that compress well; `seed` makes each sample's bytes its own.
sim::Bytes Wave(std::size_t size, int seed);
// A stored sample of `size` wave bytes taken at `time` (Unix ns).
sim::StoredSample MakeSample(std::uint64_t time, std::size_t size, int seed);

class RoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A simulated BLE endpoint behind the simulated BlueZ. It streams its samples compressed
  // unless `plain`, which makes it send them uncompressed.
  std::shared_ptr<sim::EndpointSim> AddBleEndpoint(const std::string& address, sim::EndpointState state, bool plain);
  // The simulated BLE endpoints go out of reach: links dropped, connections refused. Their
  // consumptions stop, and with them the events that would compete with the queued samples
  // for the publish ticks.
  void BleEndpointsOutOfReach();
  // Every connection attempt fails until the faults are cleared.
  void RefuseConnections();
  // An emulated endpoint: a folder with instant commands whose sensor 0 queues a copy of
  // `sample` on the 6-field cron `cron`. Returns its id (the folder).
  std::string AddEmulatedEndpoint(const std::string& name, const std::vector<std::uint8_t>& sample,
                                  const std::string& cron);

  // The configuration file's text: services in the test folder, the broker, fast timings and
  // the endpoints added so far; `extra` is appended. The agent publishes one queued message
  // per second at most, so the node's own reports are kept rarer than that.
  std::string ConfigText(const std::string& extra = "") const;
  // Writes the configuration file (once) and starts the agent on it.
  std::unique_ptr<AgentProcess> StartAgent();
  std::string ConfigPath() const { return dir_ + "/agent.toml"; }
  std::string LogPath() const { return dir_ + "/agent.log"; }

  // Every EndpointSample on the samples topic so far, in arrival order.
  std::vector<ReceivedSample> SamplesOnBroker() const;
  // The samples still stored on a simulated endpoint.
  static std::map<SampleKey, sim::Bytes> StillStored(const std::string& address, const sim::EndpointSim& endpoint);

  static std::string certificates_folder_;
  static testing::TestCertificates* certificates_;

  std::string dir_;
  std::string public_key_file_;
  std::unique_ptr<testing::MqttBroker> broker_;
  std::unique_ptr<testing::MqttObserver> observer_;
  testing::FakeMgmtKernel kernel_;
  std::unique_ptr<testing::MgmtSocketServer> mgmt_server_;
  std::unique_ptr<testing::BluezSim> bluez_;
  struct BleEndpoint {
    std::string address;
    std::shared_ptr<sim::EndpointSim> sim;
    std::unique_ptr<sim::BluezEndpoint> served;
  };
  std::vector<BleEndpoint> ble_;
  bool out_of_reach_ = false;
  std::vector<std::string> emulated_;
  bool config_written_ = false;
  // Settings a test may change before the agent first starts.
  std::string stating_interval_ = "5s";
  std::string publish_interval_ = "1s";
  int scan_interval_seconds_ = 1;
  std::string rolling_window_ = "24h";
  // The scanner's upload check, every ten minutes in the product. Another schedule runs the test
  // build of the agent (tyvo-node-testbed), which takes it from its file's test table.
  std::string scanner_upload_schedule_;
};

}  // namespace tyvo::e2e
