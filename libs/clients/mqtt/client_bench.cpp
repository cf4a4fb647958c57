// Speed of the publish queue against a local TLS broker.
//
// BM_PublishTick: ticks back to back (publish interval 1 ns), each one peek, decode, a 200 kB
// publish at QoS 1 over TLS on loopback, its PUBACK and the removal by id; the time per tick
// is the wall time of 200 ticks divided by 200. Argument: the backlog below the 200 records
// (0, or 100,000 left after the newest 50,000 of 150,000 were removed by id). The time must
// not grow with the backlog.
// BM_ReconnectAfterBrokerRestart: from the broker's stop until the client's connection is
// open again, with the client's default timings (automatic reconnection after 1 s).
// BM_ConnectionCpu: the CPU time of the whole process (user and system, all threads, from
// getrusage) per second of wall time over a 10 s window, with one connection to the broker
// that is either connected and idle (Arg 0) or has lost its broker, which stays stopped
// (Arg 1). `client` 0 is this client with its default timings (publish interval 2 s over an
// empty queue); 1 is libmosquitto's own threaded loop (mosquitto_loop_start, reconnecting
// every second) with the same JWT, TLS context and keep-alive, the reference; 2 is this client
// with its publishing tick once an hour, which shows the connection's own share.
// BM_DrainCpu and BM_PlainLibraryCpu, side by side: the CPU time of this whole process per
// record (every thread: the client's, LevelDB's, the library's; not the broker's) while the
// client drains a queue of records of the argument's payload size, and while a bare
// libmosquitto client publishes the same payloads over the same TLS listener with one message
// in flight. Counter "cpu_us": microseconds of CPU per record ("system_us" its kernel share);
// the repetitions give the median, minimum and maximum.
// BM_TickLocalCpu: the part of the drain that is not the network's (peek, read, remove).
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libs/base/text.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/mqtt/testing/broker_world.h"
#include "libs/clients/mqtt/testing/reference_client.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/mqtt_broker/mqtt_broker.h"
#include "testing/process_cpu/process_cpu.h"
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

double Seconds(std::chrono::nanoseconds time) { return std::chrono::duration<double>(time).count(); }
double Microseconds(std::chrono::nanoseconds time) { return std::chrono::duration<double, std::micro>(time).count(); }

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

// CPU per wall second over the window, while `open` keeps the state it had at its start.
template <typename Connection>
void MeasureCpu(benchmark::State& state, World& world, Connection& connection) {
  WaitFor([&] { return connection.IsConnectionOpen(); });
  const bool broker_down = state.range(1) == 1;
  if (broker_down) {
    world.broker->Stop();
    WaitFor([&] { return !connection.IsConnectionOpen(); });
  }
  constexpr auto kWindow = std::chrono::seconds(10);
  for (auto _ : state) {
    const auto cpu = testing::ProcessCpu();
    const auto started = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const auto wall = Clock::now() - started;
    state.counters["cpu_per_s"] = Seconds(testing::ProcessCpu() - cpu) / Seconds(wall);
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
  }
  if (broker_down) {
    world.broker->Start();
    WaitFor([&] { return connection.IsConnectionOpen(); });
  }
}

void BM_ConnectionCpu(benchmark::State& state) {
  World& world = TheWorld();
  auto storage = *storage::NewLevelDbStorage(world.folder + Format("/db-cpu-%d-%d", state.range(0), state.range(1)));
  // Client 2: the publishing tick once an hour, which leaves the connection alone.
  const Duration interval = state.range(0) == 2 ? Duration(1h) : Duration(2s);
  auto options = world.Options(storage->GetQueue("mqttPublishEventsQueue"), interval);
  if (state.range(0) == 1) {
    ReferenceClient reference(*options);
    MeasureCpu(state, world, reference);
    return;
  }
  auto client = *NewMQTTClient(options);
  std::thread task([&] { client->Connect(); });
  MeasureCpu(state, world, *client);
  (void)client->Close();
  task.join();
}
BENCHMARK(BM_ConnectionCpu)
    ->ArgNames({"client", "broker_down"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Bytes that neither TLS nor base64 finds anything regular in.
std::string Payload(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string payload(size, '\0');
  for (auto& byte : payload) byte = static_cast<char>(random());
  return payload;
}

int RecordsFor(std::size_t size) { return size > 10 * 1024 ? 200 : 2000; }

void CpuRange(benchmark::internal::Benchmark* bench) {
  bench->Arg(1024)->Arg(200 * 1024)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
  bench->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  bench->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// A fresh database whose publish queue holds `records` copies of a record with a payload of
// `size` random bytes.
struct FilledQueue {
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<storage::Queue> queue;
};
FilledQueue FillQueue(const World& world, std::size_t size, int records) {
  static int run = 0;
  const std::string record =
      EncodeQueueEntry({.Data = Payload(size), .Topic = "events/samples", .NewFlowTag = true, .Persist = true});
  FilledQueue filled;
  filled.storage = *storage::NewLevelDbStorage(world.folder + Format("/db-filled-%d", ++run));
  filled.queue = filled.storage->GetQueue("mqttPublishEventsQueue");
  for (int i = 0; i < records; ++i) (void)filled.queue->Enqueue(record);
  // LevelDB's compaction after the writes belongs to the enqueueing, not to what follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return filled;
}

void BM_DrainCpu(benchmark::State& state) {
  World& world = TheWorld();
  const int records = RecordsFor(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto [storage, queue] = FillQueue(world, static_cast<std::size_t>(state.range(0)), records);
    std::mutex mu;
    std::condition_variable cv;
    int published = 0;
    auto options = world.Options(queue, Duration(1));
    // Wakes the waiting thread once, after the last record: not a wake-up per record that the
    // library's reference does not pay.
    options->OnPublishSuccessCB = [&](const std::string&) {
      std::lock_guard lock(mu);
      if (++published == records) cv.notify_all();
    };
    auto client = *NewMQTTClient(options);
    std::thread task([&] { client->Connect(); });
    // From the open connection on: the connection itself is not part of the figure.
    WaitFor([&] { return client->State() == kConnected; });
    const auto cpu_before = testing::ProcessCpu(), system_before = testing::ProcessSystemCpu();
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return published == records; });
    }
    state.counters["cpu_us"] = Microseconds(testing::ProcessCpu() - cpu_before) / records;
    state.counters["system_us"] = Microseconds(testing::ProcessSystemCpu() - system_before) / records;
    (void)client->Close();
    task.join();
  }
}
BENCHMARK(BM_DrainCpu)->Apply(CpuRange);

// The tick's own work without the network, in CPU per record: taking the newest record from
// LevelDB, reading it, and removing it by id.
void BM_TickLocalCpu(benchmark::State& state) {
  World& world = TheWorld();
  const int records = RecordsFor(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto [storage, queue] = FillQueue(world, static_cast<std::size_t>(state.range(0)), records);
    std::chrono::nanoseconds peek{0}, read{0}, remove{0};
    for (int i = 0; i < records; ++i) {
      const auto started = testing::ProcessCpu();
      auto newest = queue->PeekLastWithId();
      const auto peeked = testing::ProcessCpu();
      auto message = DecodeQueueEntry((*newest)->value);
      benchmark::DoNotOptimize(message);
      const auto decoded = testing::ProcessCpu();
      (void)queue->RemoveById((*newest)->id);
      peek += peeked - started;
      read += decoded - peeked;
      remove += testing::ProcessCpu() - decoded;
    }
    state.counters["peek_us"] = Microseconds(peek) / records;
    state.counters["read_us"] = Microseconds(read) / records;
    state.counters["remove_us"] = Microseconds(remove) / records;
  }
}
BENCHMARK(BM_TickLocalCpu)->Apply(CpuRange);

void BM_PlainLibraryCpu(benchmark::State& state) {
  World& world = TheWorld();
  const auto size = static_cast<std::size_t>(state.range(0));
  const int records = RecordsFor(size);
  const std::string payload = Payload(size);
  ReferenceClient publisher(*world.Options(nullptr, Duration(1)));
  for (auto _ : state) {
    const auto cpu_before = testing::ProcessCpu(), system_before = testing::ProcessSystemCpu();
    for (int i = 0; i < records; ++i) publisher.Publish("/devices/node-1/events/samples", payload);
    state.counters["cpu_us"] = Microseconds(testing::ProcessCpu() - cpu_before) / records;
    state.counters["system_us"] = Microseconds(testing::ProcessSystemCpu() - system_before) / records;
  }
}
BENCHMARK(BM_PlainLibraryCpu)->Apply(CpuRange);

}  // namespace
}  // namespace tyvo::mqtt

BENCHMARK_MAIN();
