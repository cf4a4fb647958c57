// The whole road: samples stored on endpoints reach the cloud's samples topic byte for byte,
// and the node's reports arrive beside them.
#include <signal.h>

#include <nlohmann/json.hpp>

#include "agent/e2e/road_fixture.h"

namespace tyvo::e2e {
namespace {

constexpr std::uint64_t kTime = 1700000000000000000;  // nanoseconds since 1970

TEST_F(RoadTest, EveryStoredSampleArrivesAsStoredAndTheEndpointsEndEmpty) {
  sim::EndpointState compressing;
  compressing.samples[0][0] = MakeSample(kTime + 1'000'000'000, 30000, 1);
  compressing.samples[0][1] = MakeSample(kTime, 20000, 2);
  compressing.samples[3][0] = MakeSample(kTime + 5'000'000'000, 5000, 3);
  sim::EndpointState plain;
  plain.samples[1][0] = MakeSample(kTime + 7'000'000'000, 12000, 4);
  plain.samples[2][0] = MakeSample(kTime + 9'000'000'000, 8000, 5);
  auto first = AddBleEndpoint("C0:FF:EE:00:01:01", compressing, false);
  auto second = AddBleEndpoint("C0:FF:EE:00:01:02", plain, true);
  std::map<SampleKey, sim::Bytes> expected = StillStored("C0:FF:EE:00:01:01", *first);
  expected.merge(StillStored("C0:FF:EE:00:01:02", *second));
  const std::vector<std::uint8_t> emulated_sample = Wave(40000, 6);
  const std::string emulated = AddEmulatedEndpoint("ep-a", emulated_sample, "*/10 * * * * *");

  auto agent = StartAgent();
  ASSERT_TRUE(agent->WaitForLog("Waiting for death...", 20s)) << agent->Log();

  // The node's state report.
  ASSERT_TRUE(observer_->WaitFor(
      [](const auto& messages) {
        for (const auto& m : messages) {
          if (m.topic == "/devices/n1/state") return true;
        }
        return false;
      },
      30s))
      << agent->Log();
  auto state = nlohmann::json::parse(observer_->MessagesOn("/devices/n1/state").front().payload);
  EXPECT_TRUE(state.is_object()) << state;

  // Both simulated endpoints give up every sample.
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        return StillStored("C0:FF:EE:00:01:01", *first).empty() && StillStored("C0:FF:EE:00:01:02", *second).empty();
      },
      60s))
      << agent->Log();
  BleEndpointsOutOfReach();

  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        std::set<SampleKey> seen;
        bool emulated_arrived = false;
        for (const ReceivedSample& s : SamplesOnBroker()) {
          seen.insert(s.key);
          emulated_arrived = emulated_arrived || std::get<0>(s.key) == emulated;
        }
        for (const auto& [key, bytes] : expected) {
          if (!seen.contains(key)) return false;
        }
        return emulated_arrived;
      },
      60s))
      << Describe(SamplesOnBroker()) << "\n"
      << agent->Log();
  bool emulated_seen = false;
  for (const ReceivedSample& s : SamplesOnBroker()) {
    EXPECT_TRUE(s.checksum_ok) << std::get<0>(s.key);
    EXPECT_TRUE(s.gzip_ok) << std::get<0>(s.key);
    if (std::get<0>(s.key) == emulated) {
      emulated_seen = true;
      EXPECT_EQ(s.data, std::string(emulated_sample.begin(), emulated_sample.end()));
      continue;
    }
    auto it = expected.find(s.key);
    ASSERT_NE(it, expected.end()) << "a sample nobody stored: " << std::get<0>(s.key) << " " << std::get<1>(s.key);
    EXPECT_EQ(s.data, std::string(it->second.begin(), it->second.end()));
  }
  EXPECT_TRUE(emulated_seen);

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(20s), 0) << agent->Log();
}

// The cloud's configuration waits on the broker, retained; the agent takes it at connection,
// writes it into its file and ends with status 0 to be started again, and the next start runs
// on the new file without applying the same document twice.
TEST_F(RoadTest, ARetainedConfigurationRewritesTheFileAndTheAgentStartsAgainWithIt) {
  observer_->Publish("/devices/n1/config", R"({"configVersion":3,"scannerConf":{"scanIntervalSeconds":7}})", true);
  auto agent = StartAgent();
  EXPECT_EQ(agent->WaitExit(30s), 0) << agent->Log();
  const std::string file = testing::ReadFileText(ConfigPath());
  EXPECT_NE(file.find("scan_interval_seconds = 7"), std::string::npos) << file;
  EXPECT_NE(file.find("version = 3"), std::string::npos) << file;
  EXPECT_NE(file.find("publish_interval = \"1s\""), std::string::npos) << "the rest of the file is kept:\n" << file;

  // Started again as the supervisor does: the scanner runs on the new interval, and the same
  // retained document, no newer than the file's, changes nothing.
  const std::size_t from = agent->Log().size();
  agent.reset();
  auto again = StartAgent();
  ASSERT_TRUE(again->WaitForLog("Waiting for death...", 20s, from)) << again->Log();
  EXPECT_TRUE(again->WaitForLog("starting scan for nearby EPs, interval: 7", 5s, from)) << again->Log();
  EXPECT_TRUE(again->WaitForLog("mqtt connected", 20s, from)) << again->Log();
  EXPECT_FALSE(again->WaitExit(3s)) << again->Log();
  EXPECT_EQ(testing::ReadFileText(ConfigPath()), file);
  again->Signal(SIGTERM);
  EXPECT_EQ(again->WaitExit(20s), 0) << again->Log();
}

}  // namespace
}  // namespace tyvo::e2e
