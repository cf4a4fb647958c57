// The packer's save per tick with 100 endpoints, each holding a bucket of two 166,664-byte
// samples (4 s at 20,833 Hz, 16 bits) that is not yet due, on LevelDB with synchronous writes.
// Wall time per save.
//
//   SaveEverySample: the whole state with every sample in it, rewritten at each save
//   SaveIndexOnly:   the index alone (the samples were written once, when they arrived)
//   PackerTick:      a whole tick of the packer (group checks, metric, index save)
#include <benchmark/benchmark.h>

#include "agent/application/testing/component_services.h"
#include "agent/components/packer/testing/packer_harness.h"
#include "agent/config/store.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::packer {
namespace {

constexpr int kEndpoints = 100;
constexpr std::size_t kSampleBytes = 166'664;
using testing::kT0;

// Every endpoint's two samples, and the index that names them.
struct HeldState {
  testing::TestNode node{kEndpoints};
  std::vector<std::shared_ptr<acquisition::SampleWrapper>> samples;
  SavedIndex index;

  HeldState() {
    for (int e = 0; e < kEndpoints; ++e) {
      const BucketKey key{node.Id(e), TimePoint(std::chrono::seconds(kT0))};
      SavedBucket bucket{key, std::chrono::hours(2), key.Timestamp + std::chrono::hours(2), {}};
      for (int sensor = 0; sensor < 2; ++sensor) {
        samples.push_back(node.Wrapper(e, sensor, kT0 + sensor, kSampleBytes));
        bucket.samples[SensorKeyOf(*samples.back()->Sample)] = SampleKey(samples.size() - 1);
      }
      index.buckets.push_back(std::move(bucket));
      // One group per endpoint pair keeps every group short of a full one.
      if (e % 2 == 0) index.groups.push_back({key.Timestamp + Duration(e), {}});
      index.groups.back().keys.push_back(key);
    }
  }
};

std::shared_ptr<storage::Storage> OpenStore(const tyvo::testing::TempFolder& dir) {
  return *storage::NewLevelDbStorage(dir / "db");
}

void SaveEverySample(benchmark::State& state) {
  HeldState held;
  tyvo::testing::TempFolder dir;
  auto store = OpenStore(dir);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string whole = EncodeIndex(held.index);
    for (const auto& w : held.samples) whole += EncodeSample(*w);
    bytes = whole.size();
    if (!store->Put(kBucket, kStateKey, whole).ok()) state.SkipWithError("put failed");
  }
  state.counters["state_MB"] = static_cast<double>(bytes) / 1e6;
}

void SaveIndexOnly(benchmark::State& state) {
  HeldState held;
  tyvo::testing::TempFolder dir;
  auto store = OpenStore(dir);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string index = EncodeIndex(held.index);
    bytes = index.size();
    if (!store->Put(kBucket, kStateKey, index).ok()) state.SkipWithError("put failed");
  }
  state.counters["state_MB"] = static_cast<double>(bytes) / 1e6;
}

void PackerTick(benchmark::State& state) {
  HeldState held;
  tyvo::testing::TempFolder dir;
  auto store = OpenStore(dir);
  for (std::size_t i = 0; i < held.samples.size(); ++i) {
    (void)store->Put(kBucket, SampleKey(i), EncodeSample(*held.samples[i]));
  }
  (void)store->Put(kBucket, kStateKey, EncodeIndex(held.index));
  auto config = std::make_shared<config::Store>();
  application::testing::ComponentServices services(config::Config{config, "", config::UnmarshalDefault::kRegister},
                                                   pubsub::New(), store);
  testing::TestClock clock(kT0);
  Packer packer(held.node.View(), PackerOptions{clock.Fn(), std::chrono::hours(1), 1024});
  packer.InitConfiguration(services.ConfigRoot());
  if (!packer.Start(services).ok() || packer.Held().buckets != kEndpoints) state.SkipWithError("not restored");
  for (auto _ : state) packer.TickNow();
  (void)packer.Close();
}

BENCHMARK(SaveEverySample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(SaveIndexOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(PackerTick)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace tyvo::packer

BENCHMARK_MAIN();
