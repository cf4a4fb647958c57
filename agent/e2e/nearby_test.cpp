// The nearby-endpoints report on the whole road: the real agent scans the fake kernel's
// advertisers and, once its window has lasted its length, the next upload check publishes the
// window's statistics to the cloud as one JSON array. The upload check runs every ten minutes in
// the product; the test build of the agent runs it every second here.
#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent/e2e/road_fixture.h"

namespace tyvo::e2e {
namespace {

constexpr char kNearbyTopic[] = "/devices/n1/events/nearby-endpoints";
constexpr std::uint16_t kStartDiscovery = 0x0023;
constexpr std::int8_t kNoRssi = 127;

// An advertiser the fake kernel makes heard in every discovery, once per RSSI, and what the
// report says of it after k scans: its mean RSSI truncated toward zero, and k times the
// readings one scan adds to each bucket. An advertiser that is no endpoint is not reported.
struct Advertiser {
  std::string address;
  std::uint8_t name_type;  // 0x09 complete local name, 0x08 shortened
  std::string name;
  std::vector<std::int8_t> rssi;
  bool reported;
  std::int64_t mean = 0;
  std::int64_t good = 0, medium = 0, low = 0;
};

const std::vector<Advertiser> kAdvertisers = {
    {"C0:FF:EE:00:02:01", 0x09, "Tyvo_EP_01", {-45}, true, -45, 1, 0, 0},
    // Readings in two buckets: the mean of -48 and -81 is -64.5.
    {"C0:FF:EE:00:02:02", 0x09, "Tyvo_EP_02", {-48, -81}, true, -64, 1, 0, 1},
    {"C0:FF:EE:00:02:03", 0x08, "Tyvo_EP", {-60, -71}, true, -65, 0, 2, 0},
    // Heard with no RSSI: reported with its time and no reading.
    {"C0:FF:EE:00:02:04", 0x09, "Tyvo_EP_04", {kNoRssi}, true, 0, 0, 0, 0},
    {"11:22:33:44:55:66", 0x09, "Phone", {-50}, false},
};

testing::MgmtDevice Device(const std::string& address) {
  testing::MgmtDevice device;
  for (int i = 0; i < 6; ++i) {
    device.address[5 - i] = static_cast<std::uint8_t>(std::stoi(address.substr(3 * i, 2), nullptr, 16));
  }
  return device;
}

// The discovery: every advertiser's Device Found events, then the end of the discovery.
testing::DiscoveryScript Discovery() {
  testing::DiscoveryScript script{.duration = 200ms};
  for (const Advertiser& a : kAdvertisers) {
    // One structure: its length (type and name), its type, the name.
    testing::Bytes eir(a.name.size() + 2);
    eir[0] = static_cast<std::uint8_t>(a.name.size() + 1);
    eir[1] = a.name_type;
    std::copy(a.name.begin(), a.name.end(), eir.begin() + 2);
    for (std::int8_t rssi : a.rssi) {
      script.events.push_back(
          testing::FakeMgmtKernel::device_found(testing::FakeMgmtKernel::kController, Device(a.address), rssi, eir));
    }
  }
  return script;
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class NearbyTest : public RoadTest {};

TEST_F(NearbyTest, TheFirstUploadCheckPublishesTheWindowOfWhatTheScansHeard) {
  scan_interval_seconds_ = 1;
  rolling_window_ = "3s";
  scanner_upload_schedule_ = "@every 1s";
  stating_interval_ = "1m";  // the state report is RoadTest's; here it only keeps the agent busy
  kernel_.set_discovery(Discovery());

  const std::int64_t started = UnixNow();
  auto agent = StartAgent();
  ASSERT_TRUE(agent->WaitForLog("starting scan for nearby EPs, interval: 1", 20s)) << agent->Log();
  ASSERT_TRUE(observer_->WaitFor(
      [](const auto& messages) {
        return std::any_of(messages.begin(), messages.end(), [](const auto& m) { return m.topic == kNearbyTopic; });
      },
      60s))
      << agent->Log();
  const std::int64_t arrived = UnixNow();
  std::int64_t discoveries = 0;
  for (const testing::Bytes& command : kernel_.received()) {
    if (command.size() >= 2 && (command[0] | command[1] << 8) == kStartDiscovery) ++discoveries;
  }

  const auto reports = observer_->MessagesOn(kNearbyTopic);
  ASSERT_EQ(reports.size(), 1u);
  const nlohmann::json report = nlohmann::json::parse(reports.front().payload, nullptr, false);
  ASSERT_TRUE(report.is_array()) << reports.front().payload;
  std::map<std::string, nlohmann::json> by_address;
  for (const nlohmann::json& entry : report) {
    ASSERT_TRUE(entry.is_object()) << report;
    by_address[entry.value("addr", "")] = entry;
  }
  EXPECT_EQ(by_address.size(), report.size()) << "an address reported twice: " << report;
  ASSERT_TRUE(by_address.contains(kAdvertisers.front().address)) << report;

  // The scans that reached the window: the first advertiser's readings, one per scan.
  const std::int64_t scans = by_address[kAdvertisers.front().address].value("rssi_bucket_0-50", std::int64_t{0});
  EXPECT_GE(scans, 1) << report;
  EXPECT_LE(scans, discoveries) << report;
  for (const Advertiser& a : kAdvertisers) {
    SCOPED_TRACE(a.address);
    if (!a.reported) {
      EXPECT_FALSE(by_address.contains(a.address)) << report;
      continue;
    }
    ASSERT_TRUE(by_address.contains(a.address)) << report;
    const nlohmann::json& entry = by_address[a.address];
    EXPECT_EQ(entry.size(), 6u) << entry;
    EXPECT_EQ(entry.value("rssi", std::int64_t{-1000}), a.mean) << entry;
    EXPECT_EQ(entry.value("rssi_bucket_0-50", std::int64_t{-1}), a.good * scans) << entry;
    EXPECT_EQ(entry.value("rssi_bucket_50-75", std::int64_t{-1}), a.medium * scans) << entry;
    EXPECT_EQ(entry.value("rssi_bucket_75-100", std::int64_t{-1}), a.low * scans) << entry;
    const std::int64_t heard = entry.value("timestamp", std::int64_t{0});
    EXPECT_GE(heard, started) << entry;
    EXPECT_LE(heard, arrived) << entry;
  }
  EXPECT_EQ(by_address.size(), 4u) << report;

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(20s), 0) << agent->Log();
}

}  // namespace
}  // namespace tyvo::e2e
