// Cost of the single-file store's calls on a store of 500 records (100-byte values, one bucket,
// a queue beside it) in a temporary folder, made once for all benchmarks. SQLite syncs each
// commit, so the figures of the writing calls include the disk's sync.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "libs/storage/file_store.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

constexpr int kRecords = 500;

std::string Key(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "k%08d", i);
  return key;
}

// The store of every benchmark, and its folder, removed at exit.
class Store {
 public:
  static tyvo::storage::Storage& Get() {
    static Store store;
    return *store.storage_;
  }

 private:
  Store() {
    folder_ = tyvo::testing::MakeTempFolder("file_store_bench.");
    auto opened = tyvo::storage::NewFileStoreStorage((folder_ / "store.db").string());
    if (!opened.ok()) std::abort();
    storage_ = *opened;
    const std::string value(100, 'v');
    for (int i = 0; i < kRecords; ++i) {
      if (!storage_->Put("bench", Key(i), value).ok()) std::abort();
    }
  }
  ~Store() {
    (void)storage_->Close();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::shared_ptr<tyvo::storage::Storage> storage_;
};

void BM_Get(benchmark::State& state) {
  tyvo::storage::Storage& store = Store::Get();
  int i = 0;
  for (auto _ : state) {
    auto value = store.Get("bench", Key(i++ % kRecords));
    if (!value.ok()) std::abort();
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_Get);

void BM_Put(benchmark::State& state) {
  tyvo::storage::Storage& store = Store::Get();
  const std::string value(100, 'w');
  int i = 0;
  for (auto _ : state) {
    if (!store.Put("bench", Key(i++ % kRecords), value).ok()) std::abort();
  }
}
BENCHMARK(BM_Put);

void BM_EnqueueThenPop(benchmark::State& state) {
  auto queue = Store::Get().GetQueue("bench queue");
  const std::string value(100, 'q');
  for (auto _ : state) {
    if (!queue->Enqueue(value).ok()) std::abort();
    auto popped = queue->Pop();
    if (!popped.ok() || !*popped) std::abort();
  }
}
BENCHMARK(BM_EnqueueThenPop);

}  // namespace

BENCHMARK_MAIN();
