// No accepted sample is lost when the agent dies: it is SIGKILLed at random points of the road
// (during a download, right after the endpoint let a sample go, while a publish waits for a
// PUBACK the stopped broker never sends) and started again, and the broker itself goes away
// and comes back; at the end every sample that left the endpoint is on the broker.
#include <signal.h>

#include <random>
#include <thread>

#include "agent/e2e/road_fixture.h"

namespace tyvo::e2e {
namespace {

constexpr char kAddress[] = "C0:FF:EE:00:02:01";
constexpr std::uint64_t kTime = 1710000000000000000;  // nanoseconds since 1970

class KillTest : public RoadTest {
 protected:
  // Puts `count` new samples into free slots of the endpoint.
  void Refill(int count) {
    endpoint_->with_state([&](sim::EndpointState& state) {
      for (unsigned sensor = 0; sensor < 4 && count > 0; ++sensor) {
        for (std::size_t slot = 0; slot < sim::slots_of(sensor) && count > 0; ++slot) {
          auto& stored = state.samples[sensor][slot];
          if (stored) continue;
          ++made_;
          stored =
              MakeSample(kTime + static_cast<std::uint64_t>(made_) * 1'000'000'000, 6000 + 500 * (made_ % 7), made_);
          --count;
        }
      }
    });
    for (const auto& [key, bytes] : StillStored(kAddress, *endpoint_)) all_.emplace(key, bytes);
  }
  std::size_t OnEndpoint() const { return StillStored(kAddress, *endpoint_).size(); }
  // The samples that are no longer on the endpoint.
  std::map<SampleKey, sim::Bytes> Left() const {
    std::map<SampleKey, sim::Bytes> left = all_;
    for (const auto& [key, bytes] : StillStored(kAddress, *endpoint_)) left.erase(key);
    return left;
  }
  bool AllLeftOnBroker() const {
    std::set<SampleKey> seen;
    for (const ReceivedSample& s : SamplesOnBroker()) seen.insert(s.key);
    for (const auto& [key, bytes] : Left()) {
      if (!seen.contains(key)) return false;
    }
    return true;
  }
  // Restarts the broker while the agent runs; the observer is back before the agent may publish.
  void RestartBroker(AgentProcess& agent, std::chrono::milliseconds down) {
    broker_->Stop();
    std::this_thread::sleep_for(down);
    agent.Signal(SIGSTOP);
    broker_->Start();
    ++broker_starts_;
    ASSERT_TRUE(observer_->WaitSubscribed(broker_starts_));
    agent.Signal(SIGCONT);
  }

  std::shared_ptr<sim::EndpointSim> endpoint_;
  std::map<SampleKey, sim::Bytes> all_;  // every sample the endpoint ever held
  int made_ = 0;
  int broker_starts_ = 1;
};

TEST_F(KillTest, EverySampleThatLeftTheEndpointReachesTheBrokerDespiteKills) {
  const auto seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto between = [&](int low_ms, int high_ms) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(low_ms, high_ms)(random));
  };
  stating_interval_ = "1h";  // only samples compete for the publish ticks
  endpoint_ = AddBleEndpoint(kAddress, {}, false);
  Refill(6);

  enum class Point { kDownload, kAccepted, kHeldPuback, kBrokerRestart };
  for (Point point : {Point::kDownload, Point::kAccepted, Point::kHeldPuback, Point::kBrokerRestart, Point::kDownload,
                      Point::kAccepted}) {
    const std::size_t stored_before = OnEndpoint();
    auto agent = StartAgent();
    const std::size_t from = agent->Log().size();
    switch (point) {
      case Point::kDownload:
        agent->WaitForLog("fetching from sensor", 20s, from);
        std::this_thread::sleep_for(between(0, 150));
        break;
      case Point::kAccepted: testing::WaitUntil([&] { return OnEndpoint() < stored_before; }, 20s); break;
      case Point::kHeldPuback:
        // Once a sample is queued and the client is connected, the broker stops answering; the
        // next publish waits for its PUBACK when the agent dies.
        testing::WaitUntil([&] { return OnEndpoint() < stored_before; }, 20s);
        agent->WaitForLog("mqtt connected", 20s, from);
        broker_->Pause();
        std::this_thread::sleep_for(between(1100, 1600));
        break;
      case Point::kBrokerRestart:
        testing::WaitUntil([&] { return OnEndpoint() < stored_before; }, 20s);
        RestartBroker(*agent, between(200, 1200));
        std::this_thread::sleep_for(between(0, 1500));
        break;
    }
    agent->Signal(SIGKILL);
    EXPECT_EQ(agent->WaitExit(10s), 128 + SIGKILL) << agent->Log();
    broker_->Resume();
    Refill(3);
  }

  // The last run drains the endpoint and the queue.
  auto agent = StartAgent();
  EXPECT_TRUE(testing::WaitUntil([&] { return OnEndpoint() == 0; }, 60s)) << agent->Log();
  BleEndpointsOutOfReach();
  EXPECT_TRUE(testing::WaitUntil([&] { return AllLeftOnBroker(); }, 90s))
      << Left().size() << " samples left the endpoint, " << SamplesOnBroker().size() << " arrived\n"
      << agent->Log();
  for (const ReceivedSample& s : SamplesOnBroker()) {
    auto it = all_.find(s.key);
    ASSERT_NE(it, all_.end()) << "a sample nobody stored";
    EXPECT_TRUE(s.checksum_ok && s.gzip_ok);
    EXPECT_EQ(s.data, std::string(it->second.begin(), it->second.end()));
  }
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitExit(20s), 0);
}

}  // namespace
}  // namespace tyvo::e2e
