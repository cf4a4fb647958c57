// The LevelDB storage under a killed writer and under several threads at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::storage {
namespace {

using tyvo::testing::TempFolder;

// Child: enqueue numbered records for ever, writing each number to `acks` once Enqueue returned.
[[noreturn]] void EnqueueUntilKilled(const std::string& folder, int next, int acks) {
  // The child opens the folder itself, so after the kill the parent sees only what reached disk.
  // Each failure exits with its own code, which the parent's WIFSIGNALED check then reports as a
  // failure.
  auto storage = NewLevelDbStorage(folder);
  if (!storage.ok()) _exit(2);
  auto q = (*storage)->GetQueue("killed");
  const std::string padding(300, 'p');
  for (;; ++next) {
    if (!q->Enqueue(std::to_string(next) + ":" + padding).ok()) _exit(3);
    // A number is written to the pipe only after Enqueue returned ok, so every number the parent
    // reads is a record the store has accepted.
    if (write(acks, &next, sizeof next) != sizeof next) _exit(4);
  }
}

TEST(StorageReliabilityTest, RecordsEnqueuedBeforeASigkillSurviveInOrder) {
  TempFolder dir;
  const std::string folder = dir / "db";
  // Seeded from random_device, so each run kills the writer at different points.
  std::mt19937 random(std::random_device{}());
  // The count of records drained so far. Each round's child numbers on from here, so numbers run
  // without gaps across rounds.
  int expected_next = 0;
  for (int round = 0; round < 4; ++round) {
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(acks[0]);
      EnqueueUntilKilled(folder, expected_next, acks[1]);
    }
    close(acks[1]);
    // Waits for 50 to 1549 acknowledgements, since random() % 1500 is in 0..1499.
    const int kill_after = 50 + static_cast<int>(random() % 1500);
    int acked = -1;
    // After exactly kill_after reads, `acked` holds the last number confirmed. The child may
    // enqueue more before SIGKILL lands.
    for (int n = 0; n < kill_after; ++n)
      ASSERT_EQ(read(acks[0], &acked, sizeof acked), static_cast<ssize_t>(sizeof acked));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that ended by itself hit one of its _exit codes: a failed open, enqueue or pipe
    // write.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << status;
    close(acks[0]);

    // Every acknowledged record is there, after the earlier rounds' ones, in order, once.
    auto storage = NewLevelDbStorage(folder);
    ASSERT_TRUE(storage.ok()) << storage.error().message();
    auto q = (*storage)->GetQueue("killed");
    int seen = 0;
    // Draining with GetFirst then RemoveFirst empties the queue, so the next round's first record
    // must be expected_next.
    for (;;) {
      auto first = q->GetFirst();
      ASSERT_TRUE(first.ok());
      if (!*first) break;
      // Each record must be exactly the next number, so a gap, repeat or reordering fails here.
      // std::stoi stops at the ':' before the padding.
      ASSERT_EQ(std::stoi(**first), expected_next + seen) << "round " << round;
      ASSERT_TRUE(q->RemoveFirst().ok());
      ++seen;
    }
    // Records after the last acknowledgement may or may not have survived; only those up to
    // `acked` must have. For example, with expected_next 0 and acked 99, at least 100 records must
    // be seen.
    ASSERT_GT(expected_next + seen, acked) << "round " << round << " lost acknowledged records";
    expected_next += seen;
    ASSERT_TRUE((*storage)->Close().ok());
  }
}

// Producers enqueue while consumers Pop and RemoveFirst. The queue starts with enough records
// that it never runs dry, so RemoveFirst always takes the oldest prefilled ones and every
// record is accounted for exactly once.
TEST(StorageReliabilityTest, ParallelEnqueuePopAndRemoveFirstLoseAndDuplicateNothing) {
  TempFolder dir;
  auto opened = NewLevelDbStorage(dir / "db");
  ASSERT_TRUE(opened.ok());
  auto storage = *opened;
  constexpr int kPrefill = 3000, kProducers = 3, kPerProducer = 400, kPoppers = 2, kPops = 400, kRemovers = 2,
                kRemoves = 400;
  auto setup = storage->GetQueue("shared");
  for (int i = 0; i < kPrefill; ++i) ASSERT_TRUE(setup->Enqueue("pre-" + std::to_string(i)).ok());

  // One vector per popper, so the threads never share a container and need no lock.
  std::vector<std::vector<std::string>> popped(kPoppers);
  // Also counts an empty Pop, which the large prefill is meant to rule out.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // Each thread uses its own queue object from GetQueue over the same store.
      auto q = storage->GetQueue("shared");
      for (int i = 0; i < kPerProducer; ++i) {
        if (!q->Enqueue("p" + std::to_string(p) + "-" + std::to_string(i)).ok()) ++failures;
      }
    });
  }
  for (int c = 0; c < kPoppers; ++c) {
    threads.emplace_back([&, c] {
      auto q = storage->GetQueue("shared");
      for (int i = 0; i < kPops; ++i) {
        auto value = q->Pop();
        if (!value.ok() || !*value) {
          ++failures;
        } else {
          popped[c].push_back(**value);
        }
      }
    });
  }
  for (int r = 0; r < kRemovers; ++r) {
    // RemoveFirst returns nothing, so the removed records are known only by position: they must be
    // the oldest prefilled ones.
    threads.emplace_back([&] {
      auto q = storage->GetQueue("shared");
      for (int i = 0; i < kRemoves; ++i) {
        if (!q->RemoveFirst().ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(failures, 0);

  std::multiset<std::string> taken;
  for (const auto& list : popped) taken.insert(list.begin(), list.end());
  std::vector<std::string> remaining;
  for (;;) {
    auto first = setup->GetFirst();
    ASSERT_TRUE(first.ok());
    if (!*first) break;
    remaining.push_back(**first);
    ASSERT_TRUE(setup->RemoveFirst().ok());
  }
  std::multiset<std::string> all(remaining.begin(), remaining.end());
  all.insert(taken.begin(), taken.end());
  std::multiset<std::string> expected;
  // 2 × 400 = 800 records leave the front, so pre-800 through pre-2999 plus all 1200 produced
  // records must appear, popped or remaining, exactly once. The multiset comparison catches both a
  // loss and a duplicate.
  for (int i = kRemovers * kRemoves; i < kPrefill; ++i) expected.insert("pre-" + std::to_string(i));
  for (int p = 0; p < kProducers; ++p) {
    for (int i = 0; i < kPerProducer; ++i) expected.insert("p" + std::to_string(p) + "-" + std::to_string(i));
  }
  EXPECT_EQ(all, expected);
  // Each producer's records that stayed are still in its own order.
  for (int p = 0; p < kProducers; ++p) {
    int last = -1;
    const std::string prefix = "p" + std::to_string(p) + "-";
    for (const auto& value : remaining) {
      if (!value.starts_with(prefix)) continue;
      const int n = std::stoi(value.substr(prefix.size()));
      EXPECT_GT(n, last);
      last = n;
    }
  }
}

}  // namespace
}  // namespace tyvo::storage
