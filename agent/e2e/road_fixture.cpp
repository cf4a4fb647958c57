/*
 * Builds the end-to-end fixture and its helpers: one set of test certificates per suite, and per
 * test a temporary folder holding a fresh node RSA key whose public half configures the MQTT
 * broker, plus an observer, the fake management kernel with its socket server, and the simulated
 * BlueZ. Tests add simulated BLE endpoints and folder-backed endpoints and change the settings
 * fields, then call StartAgent, which writes the TOML from ConfigText on the first call only, so
 * everything must be added before that call. SamplesOnBroker decodes and checks what the observer
 * saw, and StillStored lists what remains on a simulated endpoint. TearDown releases the pieces in
 * reverse order of dependence.
 */
#include "agent/e2e/road_fixture.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "agent/components/packer/buffers/testing/gunzip.h"
#include "agent/components/sample_uploader/sample.pb.h"
#include "libs/base/text.h"
#include "libs/clients/secrets/node_secret.h"
#include "testing/dbus_bus/private_bus.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::e2e {
namespace {

namespace fs = std::filesystem;

// The agent's dbus connections and this process's simulated BlueZ meet on a private bus.
const auto* const bus_environment = ::tyvo::testing::install_private_system_bus();

// Management opcodes the fake kernel offers: no Add Device, so the library connects directly.
const std::vector<std::uint16_t> kDirectModeCommands = {0x0002, 0x0015, 0x0031, 0x0034};

// Hashes with OpenSSL's one-shot EVP_Digest and writes the digest as lowercase hex, two characters
// per byte with the high nibble first, so byte 0xa3 becomes "a3".
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// Truncates or creates the file and writes the bytes unchanged; the temporary stream flushes and
// closes at the end of the statement, and no error is reported.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

std::string RoadTest::certificates_folder_;
testing::TestCertificates* RoadTest::certificates_ = nullptr;

// Fills little-endian 16-bit values of a sine whose period grows with seed; the `i + 1 < size`
// bound keeps an odd size in range and leaves its last byte zero.
sim::Bytes Wave(std::size_t size, int seed) {
  sim::Bytes data(size);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    // The value stays near ±1000 plus seed, well inside int16; at i = 0 the sine is 0, so seed 1
    // gives v = 1 and bytes 01 00.
    const auto v = static_cast<std::int16_t>(1000 * std::sin(static_cast<double>(i) / (40.0 + seed)) + seed);
    data[i] = static_cast<std::uint8_t>(v);
    // Casting to uint16 before the shift keeps the two's-complement high byte of a negative value,
    // so v = -1 gives bytes ff ff.
    data[i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  return data;
}

std::string Describe(const std::vector<ReceivedSample>& samples) {
  std::string text;
  for (const ReceivedSample& s : samples) {
    text += Format("%s sensor %d time %d: %d bytes, checksum %v, gzip %v\n", std::get<0>(s.key), std::get<1>(s.key),
                   std::get<2>(s.key), s.data.size(), s.checksum_ok, s.gzip_ok);
  }
  return text;
}

sim::StoredSample MakeSample(std::uint64_t time, std::size_t size, int seed) {
  sim::StoredSample stored;
  stored.timestamp = time;
  stored.data = Wave(size, seed);
  return stored;
}

// The certificates are created once and shared by every test in the suite; the raw pointer is
// owned here and freed in TearDownTestSuite.
void RoadTest::SetUpTestSuite() {
  certificates_folder_ = tyvo::testing::MakeTempFolder("tyvo_road_certs.");
  certificates_ = new testing::TestCertificates(certificates_folder_);
}

void RoadTest::TearDownTestSuite() {
  delete certificates_;
  certificates_ = nullptr;
  fs::remove_all(certificates_folder_);
}

// Order matters: the public key file must exist before the broker is configured with it, the
// broker before the observer that uses its plain port, and the kernel's supported commands before
// the socket server is built on the kernel. A failed ASSERT here returns early and leaves later
// members null.
void RoadTest::SetUp() {
  dir_ = tyvo::testing::MakeTempFolder("tyvo_road.");
  // The node's key, as the installation service leaves it; the broker trusts its public half.
  auto secret = secrets::NewSecreter(dir_ + "/keys");
  ASSERT_TRUE(secret.ok()) << secret.error().message();
  ASSERT_TRUE((*secret)->GenerateRSASecrets().ok());
  public_key_file_ = dir_ + "/node_public.pem";
  WriteFile(public_key_file_, (*secret)->GetPublicSecret().value());
  broker_ = std::make_unique<testing::MqttBroker>(
      *certificates_, testing::BrokerConfig{.public_key_file = public_key_file_, .audience = "project"}, dir_);
  observer_ = std::make_unique<testing::MqttObserver>(broker_->plain_port());
  // Offers the direct-mode opcode list and an empty second list.
  kernel_.set_supported(kDirectModeCommands, {});
  mgmt_server_ = std::make_unique<testing::MgmtSocketServer>(kernel_);
  bluez_ = std::make_unique<testing::BluezSim>();
}

// ble_ goes first because each BluezEndpoint refers to *bluez_; the observer is reset before the
// broker it is connected to.
void RoadTest::TearDown() {
  ble_.clear();
  bluez_.reset();
  mgmt_server_.reset();
  observer_.reset();
  broker_.reset();
  // TYVO_E2E_KEEP keeps the folder (agent log, broker log, configuration) to look at.
  if (!HasFailure() && std::getenv("TYVO_E2E_KEEP") == nullptr) fs::remove_all(dir_);
}

// The notification size of 244 is the MTU of 247 less the 3-byte ATT notification header, so each
// notification fills the link.
std::shared_ptr<sim::EndpointSim> RoadTest::AddBleEndpoint(const std::string& address, sim::EndpointState state,
                                                           bool plain) {
  // The endpoint compresses a stream when its trap announces compression version 0.
  state.trap.compression_version = plain ? std::optional<std::uint16_t>(1) : std::optional<std::uint16_t>(0);
  bluez_->add_device(address, testing::DeviceOptions{.mtu = 247}, false);
  auto endpoint = std::make_shared<sim::EndpointSim>(std::move(state));
  sim::Faults shape;
  shape.notification_size = 244;
  endpoint->set_faults(shape);
  // ble_ keeps both the shared endpoint and the object serving it on the bus; the returned pointer
  // lets the test inspect what is still stored.
  ble_.push_back({address, endpoint, std::make_unique<sim::BluezEndpoint>(*bluez_, address, endpoint)});
  return endpoint;
}

// Both connect methods fail with org.bluez.Error.Failed until clear_faults runs.
void RoadTest::RefuseConnections() {
  for (const char* member : {"Connect", "ConnectDevice"}) {
    bluez_->set_fault(member, testing::Fault::error("org.bluez.Error.Failed", "out of reach"));
  }
}

// Setting out_of_reach_ stops a later StartAgent from holding back, which would clear the faults
// and bring the endpoints back.
void RoadTest::BleEndpointsOutOfReach() {
  out_of_reach_ = true;
  RefuseConnections();
  for (const BleEndpoint& endpoint : ble_) bluez_->drop_link(endpoint.address);
}

// Lays out folder/0_vibration_vertical/sample.bin and folder/cfg.toml with the cron substituted;
// the folder path is the endpoint's address in the configuration.
std::string RoadTest::AddEmulatedEndpoint(const std::string& name, const std::vector<std::uint8_t>& sample,
                                          const std::string& cron) {
  const std::string folder = dir_ + "/emulated/" + name;
  fs::create_directories(folder + "/0_vibration_vertical");
  WriteFile(folder + "/0_vibration_vertical/sample.bin", std::string(sample.begin(), sample.end()));
  WriteFile(folder + "/cfg.toml", Format(R"(ctrl_cmd_duration = "0s"
sample_cmd_duration = "0s"
sleep_duration = "1s"
battery_voltage = 3600
temp = 20.5

[[revisions]]
name = "emulated"
hw_revision = "tyvo_ep2"
fw_version = "1.0.0"

[sensors.0]
cron = "%s"
freq = 20833
)",
                                         cron));
  emulated_.push_back(folder);
  return folder;
}

// The Format arguments follow the placeholders in order: dir_ five times (bolt, levigo, download,
// update_os_folder, keys), the JWT port, publish interval, stating interval, scan seconds, rolling
// window, then dir_ for dns_check and backups.
std::string RoadTest::ConfigText(const std::string& extra) const {
  std::string text = Format(R"([clients.iot_dispatcher]
url = "http://127.0.0.1:9"
token = "t"

[clients.bolt]
path = "%s/old.db"

[clients.levigo]
path = "%s/levigodb"

[clients.ota]
url = "http://127.0.0.1:9"
token = "t"
download_folder = "%s/download"
update_os_folder = "%s"
poll_frequency = "1h"

[clients.tracking]
url = "http://127.0.0.1:9"
token = "t"

[clients.iot_config]
cloud_configurator_toggle = false

[clients.iot_service]
url = "http://127.0.0.1:9"

[clients.iot_mqtt]
keys_path = "%s/keys"
broker_uri = "ssl://127.0.0.1:%d"
cloud_provider = "GCP"
google_project_id = "project"
google_iot_registry = "registry"
publish_interval = "%s"

[driver.ble]
max_connections = 5
ctrlcmd_timeout = "10s"
samplecmd_timeout = "60s"

[collector]
polling_interval = "100ms"
strategy_name = "naive"

[collector.strategy.naive]
free_sleep = "10s"
backoff_sleep = "1s"
ep_slots = 4

[stating]
interval = "%s"

[scanner]
toggle = true
round_hour_scan_toogle = false
scan_interval_seconds = %d
rolling_window = "%s"

[dns_check]
toggle = false
filepath = "%s/dns_check"

[backup]
path = "%s/backups"

[metrics]
logger = false
)",
                            dir_, dir_, dir_, dir_, dir_, broker_->jwt_port(), publish_interval_, stating_interval_,
                            scan_interval_seconds_, rolling_window_, dir_, dir_);
  // Endpoints are numbered consecutively with BLE first, so two BLE endpoints and one folder get
  // 0, 1 and 2.
  int num = 0;
  for (const BleEndpoint& endpoint : ble_) {
    text +=
        Format("\n[[discovery.endpoints]]\nendpointNum = %d\naddress = \"%s\"\ndeviceId = 0\ndeviceType = \"ble\"\n",
               num++, endpoint.address);
  }
  for (const std::string& folder : emulated_) {
    text += Format("\n[[discovery.endpoints]]\nendpointNum = %d\naddress = \"%s\"\ndeviceId = 0\ndeviceType = \"fs\"\n",
                   num++, folder);
  }
  // The test table is written only for the testbed build that StartAgent chooses when a schedule
  // is set.
  if (!scanner_upload_schedule_.empty()) {
    text += Format("\n[test]\nscanner_upload_schedule = \"%s\"\n", scanner_upload_schedule_);
  }
  return text + extra;
}

std::unique_ptr<AgentProcess> RoadTest::StartAgent() {
  // Only the first start writes the file, so a file the agent rewrote is kept for the next start.
  if (!config_written_) {
    WriteFile(ConfigPath(), ConfigText());
    config_written_ = true;
  }
  // Appends to any given ASAN_OPTIONS, colon-separated, so preloading the shim does not trip
  // ASan's check that its runtime is loaded first.
  std::string asan = "verify_asan_link_order=0";
  if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
  // A simulated endpoint connects at once, so it could be ready before the collector watches its
  // readiness; the collector sends only changes, and an endpoint that never sleeps would then
  // never be consumed. The endpoints stay out of reach until the agent has started.
  const bool hold_back = !ble_.empty() && !out_of_reach_;
  if (hold_back) RefuseConnections();
  std::error_code size_error;
  const auto from = fs::exists(LogPath()) ? fs::file_size(LogPath(), size_error) : 0;
  auto agent = std::make_unique<AgentProcess>(scanner_upload_schedule_.empty() ? TYVO_NODE_PROGRAM : TYVO_NODE_TESTBED,
                                              std::vector<std::string>{"--config", ConfigPath(), "--node.id", kNodeId},
                                              std::map<std::string, std::string>{
                                                  {"LD_PRELOAD", testing::MgmtSocketServer::ShimPath()},
                                                  {"TYVO_MGMT_SOCKET", mgmt_server_->path()},
                                                  {"SSL_CERT_FILE", certificates_->root_pem},
                                                  {"ASAN_OPTIONS", asan},
                                              },
                                              LogPath());
  // clear_faults runs whether or not the log line appeared within 20 seconds, and it clears every
  // fault, not only the refused connections.
  if (hold_back) {
    agent->WaitForLog("Waiting for death...", std::chrono::seconds(20), size_error ? 0 : from);
    bluez_->clear_faults();
  }
  return agent;
}

std::vector<ReceivedSample> RoadTest::SamplesOnBroker() const {
  std::vector<ReceivedSample> samples;
  for (const auto& message : observer_->MessagesOn(kSamplesTopic)) {
    EndpointSample decoded;
    ReceivedSample sample;
    // An unparsable payload is kept under the key "undecodable", -1, 0 with both checks false, so
    // it appears in test output rather than vanishing.
    if (!decoded.ParseFromString(message.payload)) {
      sample.key = {"undecodable", -1, 0};
      samples.push_back(sample);
      continue;
    }
    sample.key = {decoded.endpoint_data().ep_mac(), decoded.sensor_data().sensor_num(), decoded.sample_time()};
    // The checksum is compared with the data as sent, before it is gunzipped.
    sample.checksum_ok = Md5Hex(decoded.data()) == decoded.checksum();
    auto plain = session_package::testing::Gunzip(decoded.data());
    sample.gzip_ok = plain.has_value();
    // Data stays empty when the payload is not valid gzip.
    if (plain) sample.data = std::move(*plain);
    sample.uuid = decoded.sample_uuid();
    samples.push_back(std::move(sample));
  }
  return samples;
}

// Empty slots are skipped; a sample in samples[3][0] is keyed with sensor 4.
std::map<SampleKey, sim::Bytes> RoadTest::StillStored(const std::string& address, const sim::EndpointSim& endpoint) {
  std::map<SampleKey, sim::Bytes> stored;
  for (const auto& [sensor, slots] : endpoint.state().samples) {
    for (const auto& slot : slots) {
      // The message numbers sensors from 1.
      if (slot)
        stored[{address, static_cast<int>(sensor) + 1, static_cast<std::int64_t>(slot->timestamp)}] = slot->data;
    }
  }
  return stored;
}

}  // namespace tyvo::e2e
