// The agent's own cost per downloaded sample: download, wrapper, hand-over to a consumer over
// the bus, and delete, for 166,664-byte samples (4 s at 20,833 Hz, 16 bits) from endpoints whose
// commands take no time. Reported as process CPU (every thread: the consumption, the bus's
// delivery worker, the consumer) per sample, and as a share of the time the same sample takes
// on a 175 kB/s link.
//
//   ConsumeEmulated: an emulated endpoint (its file reads and deletes included)
//   ConsumeInMemory: a scripted endpoint that keeps its samples in memory
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/components/collector/acquisition/fs/fs_endpoint.h"
#include "agent/components/collector/poller.h"
#include "agent/components/collector/testing/scripted_endpoint.h"
#include "agent/config/store.h"
#include "agent/config/toml_reader.h"
#include "testing/process_cpu/process_cpu.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::collector {
namespace {

constexpr std::size_t kSampleBytes = 166'664;
constexpr double kLinkBytesPerSecond = 175'000;
constexpr int kBatch = 16;  // samples per consumption

// A bus with a consumer that accepts every sample wrapper, and a poller on it.
class Bench {
 public:
  Bench() {
    auto table = config::ParseToml("[collector]\npolling_interval = \"0s\"\n", "bench.toml");
    store_->SetFileValues(std::move(table).value());
    config::Config root(store_, "", config::UnmarshalDefault::kRegister);
    bus_->Subscribe(pubsub::TopicSamples, consumer_queue_);
    consumer_ = std::thread([this] {
      while (auto message = consumer_queue_->Receive()) {
        if (*message) static_cast<const acquisition::SampleWrapper&>(**message).Accept();
      }
    });
    PollerSettings settings{root.V("collector.polling_interval").Duration(),
                            root.V("clients.ota.dfu_timeout").Duration(),
                            true,
                            {std::chrono::seconds(0), std::chrono::seconds(5)}};
    poller_ = std::make_unique<EndpointPoller>(settings, nullptr, bus_);
    logging::LogCore::Standard().SetOutput([](std::string_view) {});
  }
  ~Bench() {
    poller_.reset();
    bus_->Close();
    consumer_.join();
  }

  // Consumes the endpoint; gives the process CPU seconds it took.
  double Consume(const std::shared_ptr<acquisition::Endpoint>& endpoint, benchmark::State& state) {
    const auto before = tyvo::testing::ProcessCpu();
    collector::ConsumptionOutcome consumed = poller_->Consume(endpoint);
    const double cpu = std::chrono::duration<double>(tyvo::testing::ProcessCpu() - before).count();
    if (!consumed.error.ok() || consumed.result.samplesAmount != kBatch)
      state.SkipWithError("the consumption did not take every sample");
    return cpu;
  }

 private:
  std::shared_ptr<config::Store> store_ = std::make_shared<config::Store>();
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  std::shared_ptr<pubsub::MessageQueue> consumer_queue_ = std::make_shared<pubsub::MessageQueue>(64);
  std::thread consumer_;
  std::unique_ptr<EndpointPoller> poller_;
};

void Report(benchmark::State& state, double cpu_seconds) {
  double samples = static_cast<double>(state.iterations()) * kBatch;
  double per_sample = cpu_seconds / samples;
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["cpu_ms_per_sample"] = per_sample * 1e3;
  state.counters["link_share_pct"] = 100 * per_sample / (kSampleBytes / kLinkBytesPerSecond);
}

void ConsumeEmulated(benchmark::State& state) {
  namespace stdfs = std::filesystem;
  const tyvo::testing::TempFolder temp("collector_bench_");
  const stdfs::path& folder = temp.path();
  stdfs::create_directories(folder / "0_vibration_vertical");
  std::ofstream(folder / "cfg.toml") << "ctrl_cmd_duration = \"0s\"\nsample_cmd_duration = \"0s\"\n"
                                        "sleep_duration = \"1h\"\nbattery_voltage = 3600\ntemp = 20.0\n"
                                        "[sensors.0]\ncron = \"0 0 0 1 1 *\"\nfreq = 20833\n";
  std::string sample_file = (folder / "0_vibration_vertical" / "sample.bin").string();
  std::ofstream(sample_file, std::ios::binary) << std::string(kSampleBytes, '\x5a');
  acquisition::fs::FSOptions options;
  options.StartDelay = std::chrono::seconds(0);
  auto endpoint = acquisition::fs::FilesystemEndpoint::New(0, 0, folder.string(), options);
  if (!endpoint.ok()) {
    state.SkipWithError(endpoint.error().message().c_str());
    return;
  }
  std::shared_ptr<acquisition::Endpoint> ep = *endpoint;
  while (!ep->IsReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string queue = (*endpoint)->QueuePath() + "/0_vibration_vertical";
  Bench bench;
  double cpu = 0;
  std::int64_t name = 1'700'000'000'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) stdfs::create_hard_link(sample_file, queue + "/" + std::to_string(name++));
    state.ResumeTiming();
    cpu += bench.Consume(ep, state);
  }
  Report(state, cpu);
  ep->Close();
}

void ConsumeInMemory(benchmark::State& state) {
  auto ep = std::make_shared<testing::ScriptedEndpoint>("EP", std::vector<acquisition::SensorInfo>{{0, {}, {}}});
  acquisition::Bytes data(kSampleBytes, 0x5a);
  Bench bench;
  double cpu = 0;
  std::int64_t time = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) ep->Store(0, time++, data);
    state.ResumeTiming();
    cpu += bench.Consume(ep, state);
  }
  Report(state, cpu);
}

BENCHMARK(ConsumeEmulated)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConsumeInMemory)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tyvo::collector

BENCHMARK_MAIN();
