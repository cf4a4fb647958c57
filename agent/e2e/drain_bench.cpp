// The backlog drain: 10,000 records wait in the MQTT publish queue (LevelDB) while the broker is
// away; the time from the broker's return until the queue is empty, with the client's publish
// interval at 1 ns so that the figure is the cost of the road from queue to PUBACK (the agent
// itself publishes one record per publish interval, 1 s at least, so its drain takes 10,000
// intervals). Argument: the record's payload size in bytes. Wall time.
//
//   build/default/agent/e2e/road_drain_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "libs/base/text.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/mqtt/publish_message.h"
#include "libs/clients/mqtt/testing/broker_world.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/mqtt_broker/mqtt_broker.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 10000;

void BM_BacklogDrainAfterBrokerReturns(benchmark::State& state) {
  mqtt::BrokerWorld world("road-drain-");
  const std::string record = mqtt::EncodeQueueEntry({.Data = std::string(static_cast<std::size_t>(state.range(0)), 's'),
                                                     .Topic = "events/samples",
                                                     .NewFlowTag = true,
                                                     .Persist = true});
  for (auto _ : state) {
    const std::string db = world.folder + "/db";
    std::filesystem::remove_all(db);
    auto storage = *storage::NewLevelDbStorage(db);
    auto queue = storage->GetQueue("mqttPublishEventsQueue");
    for (int i = 0; i < kRecords; ++i) (void)queue->Enqueue(record);
    world.broker->Stop();
    auto options = world.Options(queue, Duration(1));
    auto client = *mqtt::NewMQTTClient(options);
    std::thread task([&] { client->Connect(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto returned = Clock::now();
    world.broker->Start();
    while (true) {
      auto newest = queue->PeekLastWithId();
      if (newest.ok() && !newest->has_value()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - returned).count());
    (void)client->Close();
    task.join();
  }
  state.counters["records"] = kRecords;
}
BENCHMARK(BM_BacklogDrainAfterBrokerReturns)
    ->Arg(1024)
    ->Arg(20 * 1024)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace tyvo::e2e

BENCHMARK_MAIN();
