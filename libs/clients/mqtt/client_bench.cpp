// Speed of the publish queue against a local TLS broker.
//
// BM_PublishTick: ticks back to back (publish interval 1 ns), each one peek, decode, a 200 kB
// publish at QoS 1 over TLS on loopback, its PUBACK and the removal by id; the time per tick
// is the wall time of 200 ticks divided by 200. Argument: the backlog below the 200 records
// (0, or 100,000 left after the newest 50,000 of 150,000 were removed by id). The time must
// not grow with the backlog.
// BM_ReconnectAfterBrokerRestart: from the broker's stop until the client's connection is
// open again, with the client's default timings (automatic reconnection after 1 s).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <filesystem>
#include <thread>

#include "libs/base/text.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/mqtt/testing/broker_world.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/mqtt_broker/mqtt_broker.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::mqtt {
namespace {

using Clock = std::chrono::steady_clock;

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Certificates, node key, broker: made once for the program.
struct World : BrokerWorld {
  World() : BrokerWorld("mqtt-bench-") {}
};

World& TheWorld() {
  static World world;
  return world;
}

void WaitFor(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void BM_PublishTick(benchmark::State& state) {
  World& world = TheWorld();
  const std::string db = world.folder + Format("/db-%d", state.range(0));
  auto storage = *storage::NewLevelDbStorage(db);
  auto queue = storage->GetQueue("mqttPublishEventsQueue");
  const std::string small =
      EncodeQueueEntry({.Data = std::string(100, 's'), .Topic = "events/samples", .NewFlowTag = true, .Persist = true});
  if (state.range(0) > 0) {
    for (int i = 0; i < 150000; ++i) (void)queue->Enqueue(small);
    // The newest 50,000 go by id, as ticks remove them: a trail of deleted keys at the end.
    for (int i = 0; i < 50000; ++i) (void)queue->RemoveById(queue->PeekLastWithId().value()->id);
  }
  const std::string big = EncodeQueueEntry(
      {.Data = std::string(200 * 1024, 'b'), .Topic = "events/samples", .NewFlowTag = true, .Persist = true});
  constexpr int kTicks = 200;
  const int threads_before = ThreadCount();
  int client_threads = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTicks; ++i) (void)queue->Enqueue(big);
    const auto top = queue->PeekLastWithId().value()->id;
    auto client = *NewMQTTClient(world.Options(queue, Duration(1)));
    client_threads = ThreadCount() - threads_before;
    std::thread task([&] { client->Connect(); });
    WaitFor([&] { return client->State() == kConnected; });
    const auto started = Clock::now();
    WaitFor([&] {
      auto newest = queue->PeekLastWithId();
      return newest.ok() && (!newest->has_value() || (*newest)->id <= top - kTicks);
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count() / kTicks);
    (void)client->Close();
    task.join();
  }
  state.counters["client_threads"] = client_threads + 1;  // and the caller's connection task
}
BENCHMARK(BM_PublishTick)->Arg(0)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReconnectAfterBrokerRestart(benchmark::State& state) {
  World& world = TheWorld();
  auto storage = *storage::NewLevelDbStorage(world.folder + "/db-reconnect");
  auto client = *NewMQTTClient(world.Options(storage->GetQueue("q"), Duration(2s)));
  std::thread task([&] { client->Connect(); });
  WaitFor([&] { return client->IsConnectionOpen(); });
  for (auto _ : state) {
    const auto started = Clock::now();
    world.broker->Restart();
    WaitFor([&] { return !client->IsConnectionOpen(); });
    WaitFor([&] { return client->IsConnectionOpen(); });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  (void)client->Close();
  task.join();
}
BENCHMARK(BM_ReconnectAfterBrokerRestart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tyvo::mqtt

BENCHMARK_MAIN();
