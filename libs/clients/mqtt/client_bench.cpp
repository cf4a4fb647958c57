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
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <mosquitto.h>
#include <sys/resource.h>

#include <filesystem>
#include <thread>

#include "libs/base/text.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/mqtt/testing/broker_world.h"
#include "libs/clients/mqtt/tls_context.h"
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

Duration ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto time = [](const timeval& tv) {
    return Duration(std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec));
  };
  return time(usage.ru_utime) + time(usage.ru_stime);
}

// libmosquitto's own threaded loop on the broker's JWT listener.
class ReferenceConnection {
 public:
  explicit ReferenceConnection(const GoogleClientOptions& options) {
    mosquitto_lib_init();
    const std::string host = "127.0.0.1";
    context_ = *MakeSslContext(std::nullopt, host);
    mosq_ = mosquitto_new(options.GetClientID().c_str(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, context_.get());
    mosquitto_username_pw_set(mosq_, options.GetUserName().c_str(), options.GetPassword().value().c_str());
    mosquitto_connect_callback_set(
        mosq_, [](mosquitto*, void* self, int rc) { static_cast<ReferenceConnection*>(self)->open_ = rc == 0; });
    mosquitto_disconnect_callback_set(
        mosq_, [](mosquitto*, void* self, int) { static_cast<ReferenceConnection*>(self)->open_ = false; });
    const int port = std::stoi(options.BrokerURL.substr(options.BrokerURL.rfind(':') + 1));
    if (mosquitto_connect(mosq_, host.c_str(), port, 60) != MOSQ_ERR_SUCCESS) throw std::runtime_error("no connection");
    mosquitto_loop_start(mosq_);
  }
  ~ReferenceConnection() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  bool IsConnectionOpen() const { return open_; }

 private:
  SslContext context_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> open_{false};
};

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
    const auto cpu = ProcessCpu();
    const auto started = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const auto wall = Clock::now() - started;
    state.counters["cpu_per_s"] =
        std::chrono::duration<double>(ProcessCpu() - cpu).count() / std::chrono::duration<double>(wall).count();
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
    ReferenceConnection reference(*options);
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

}  // namespace
}  // namespace tyvo::mqtt

BENCHMARK_MAIN();
