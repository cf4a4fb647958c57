// Cost of queue operations against a raw LevelDB Put, on a queue that has a large backlog and
// a long trail of removed records at its served end (writes not synced, so that the figures
// show the storage's own work); then the cost of the agent's synced Enqueue against a synced
// raw Put, which is mostly the disk's sync.
//
//   storage_bench [folder]   (default: a fresh folder under /tmp, removed afterwards)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <leveldb/cache.h>
#include <leveldb/db.h>

#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecordBytes = 1024;
constexpr int kRemovedBefore = 50'000;
constexpr int kBacklog = 100'000;
constexpr int kRounds = 11;
constexpr int kPerRound = 2'000;
constexpr int kSyncedPerRound = 100;

void Check(const tyvo::Error& error, const char* what) {
  if (!error.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
    std::exit(1);
  }
}

// Nanoseconds per call of `op`, over `count` calls.
std::string RawKey(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "raw,%012d", i);
  return key;
}

double NanosPerOp(int count, const std::function<void(int)>& op) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) op(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// A raw database with the same history as the queue's: filled, then its oldest records deleted.
std::unique_ptr<leveldb::DB> OpenRaw(const std::string& folder, leveldb::Cache* cache, const std::string& value) {
  leveldb::Options options;
  options.create_if_missing = true;
  options.block_cache = cache;
  options.max_open_files = 100;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(options, folder, &raw).ok()) std::exit(1);
  std::unique_ptr<leveldb::DB> db(raw);
  for (int i = 0; i < kRemovedBefore + kBacklog; ++i) db->Put(leveldb::WriteOptions(), RawKey(i), value);
  for (int i = 0; i < kRemovedBefore; ++i) db->Delete(leveldb::WriteOptions(), RawKey(i));
  return db;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool own_folder = argc < 2;
  const std::filesystem::path folder = own_folder
                                           ? std::filesystem::path(tyvo::testing::MakeTempFolder("storage_bench_"))
                                           : std::filesystem::path(argv[1]);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string value(kRecordBytes, 'v');

  std::unique_ptr<leveldb::Cache> raw_cache(leveldb::NewLRUCache(5 * 1024 * 1024));
  auto raw = OpenRaw((folder / "raw").string(), raw_cache.get(), value);
  int next_raw = kRemovedBefore + kBacklog;

  const tyvo::storage::LevelDbOptions unsynced{.sync_writes = false};
  auto opened = tyvo::storage::NewLevelDbStorage((folder / "queue").string(), unsynced);
  Check(opened.error(), "open");
  auto storage = *opened;
  auto queue = storage->GetQueue("bench");
  for (int i = 0; i < kRemovedBefore + kBacklog; ++i) Check(queue->Enqueue(value), "fill");
  for (int i = 0; i < kRemovedBefore; ++i) Check(queue->RemoveFirst(), "remove");

  // Reopened, the storage has to find the ends once by walking past the removed records.
  Check(storage->Close(), "close");
  const double open =
      NanosPerOp(1, [&](int) { opened = tyvo::storage::NewLevelDbStorage((folder / "queue").string(), unsynced); });
  Check(opened.error(), "reopen");
  storage = *opened;
  queue = storage->GetQueue("bench");
  const double first_after_open = NanosPerOp(1, [&](int) { Check(queue->GetFirst().error(), "first"); });

  // Rounds of each operation side by side, so that background compaction and other load on
  // the machine weigh on all of them alike; the figures are medians over the rounds.
  std::vector<double> puts, enqueues, get_removes, pops;
  const std::function<void()> measures[] = {
      [&] {
        puts.push_back(NanosPerOp(kPerRound, [&](int) {
          if (!raw->Put(leveldb::WriteOptions(), RawKey(next_raw++), value).ok()) std::exit(1);
        }));
      },
      [&] { enqueues.push_back(NanosPerOp(kPerRound, [&](int) { Check(queue->Enqueue(value), "enqueue"); })); },
      [&] {
        get_removes.push_back(NanosPerOp(kPerRound, [&](int) {
          auto first = queue->GetFirst();
          Check(first.error(), "get first");
          if (!*first) std::exit(1);
          Check(queue->RemoveFirst(), "remove first");
        }));
      },
      [&] {
        pops.push_back(NanosPerOp(kPerRound, [&](int) {
          auto popped = queue->Pop();
          Check(popped.error(), "pop");
          if (!*popped) std::exit(1);
        }));
      },
  };
  // Each round starts with the next operation, so none always runs right after the writes.
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 4; ++k) measures[(round + k) % 4]();
  }
  const double put = Median(puts), enqueue = Median(enqueues), get_remove = Median(get_removes), pop = Median(pops);

  // The agent's storage syncs each record write; a synced raw Put is the floor of that.
  auto synced_opened = tyvo::storage::NewLevelDbStorage((folder / "synced").string());
  Check(synced_opened.error(), "open synced");
  auto synced_queue = (*synced_opened)->GetQueue("bench");
  leveldb::WriteOptions sync_write;
  sync_write.sync = true;
  std::vector<double> synced_puts, synced_enqueues;
  for (int round = 0; round < kRounds; ++round) {
    synced_puts.push_back(NanosPerOp(kSyncedPerRound, [&](int) {
      if (!raw->Put(sync_write, RawKey(next_raw++), value).ok()) std::exit(1);
    }));
    synced_enqueues.push_back(
        NanosPerOp(kSyncedPerRound, [&](int) { Check(synced_queue->Enqueue(value), "synced enqueue"); }));
  }
  const double synced_put = Median(synced_puts), synced_enqueue = Median(synced_enqueues);

  std::printf("LevelDB storage, %d-byte records, backlog %d after %d removed at the served end\n", kRecordBytes,
              kBacklog, kRemovedBefore);
  std::printf("%-28s %10.0f ns/op\n", "raw LevelDB Put", put);
  std::printf("%-28s %10.0f ns/op  ratio %.2f\n", "Enqueue", enqueue, enqueue / put);
  std::printf("%-28s %10.0f ns/op  ratio %.2f\n", "GetFirst + RemoveFirst", get_remove, get_remove / put);
  std::printf("%-28s %10.0f ns/op  ratio %.2f\n", "Pop", pop, pop / put);
  std::printf("%-28s %10.0f ns (every block read once)\n", "open", open);
  std::printf("%-28s %10.0f ns (once per open)\n", "first GetFirst after open", first_after_open);
  std::printf("%-28s %10.0f ns/op\n", "raw LevelDB Put, synced", synced_put);
  std::printf("%-28s %10.0f ns/op  ratio %.2f to synced Put, %.0f x unsynced Enqueue\n", "Enqueue, synced (agent)",
              synced_enqueue, synced_enqueue / synced_put, synced_enqueue / enqueue);
  Check((*synced_opened)->Close(), "close synced");
  Check(storage->Close(), "close");
  raw.reset();
  if (own_folder) std::filesystem::remove_all(folder);
  return 0;
}
