/*
 * Tests OpenStorageWithMigration against old single-file stores built in a temporary folder,
 * written either through the file store itself or straight into its SQLite tables `buckets` and
 * `records`. Each test writes an old store at old_path_ and calls Open. It then checks the result
 * through the returned Storage, through the raw LevelDB contents, or by looking at which files
 * remain. Log lines are captured into lines_ so that Logged can check what the migration reported.
 * The crash cases fork a child that is killed or exits mid-write, and the parent's next Open must
 * finish the work.
 */
#include "libs/storage/migration.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "libs/storage/file_store.h"
#include "libs/storage/key_layout.h"
#include "libs/storage/leveldb_storage.h"
#include "libs/storage/testing/raw_leveldb.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::storage {
namespace {

using testing::RawLevelDbContents;
using tyvo::testing::TempFolder;

class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    // Every line a logger built on core_ writes is kept in lines_ for Logged to search. The
    // callback captures `this`, so it is valid only while the fixture lives.
    core_.SetOutput([this](std::string_view line) { lines_.emplace_back(line); });
  }

  // On failure this records a non-fatal expectation and returns nullptr, which is why each test
  // follows it with ASSERT_TRUE(storage).
  std::shared_ptr<Storage> Open() {
    auto storage = OpenStorageWithMigration(old_path_, leveldb_, logging::Logger(&core_));
    EXPECT_TRUE(storage.ok()) << storage.error().message();
    return storage.ok() ? *storage : nullptr;
  }

  // An old store written by the file store itself.
  void WriteOldStore(const std::function<void(Storage&)>& fill) {
    // The store is closed before returning, so the migration is the only holder of the file.
    auto old_store = NewFileStoreStorage(old_path_);
    ASSERT_TRUE(old_store.ok());
    fill(**old_store);
    ASSERT_TRUE((*old_store)->Close().ok());
  }

  // An old store with `count` queue records "<n><padding>" in bucket `queue`, written in one
  // transaction (one per record would take a disk sync each).
  void WriteOldQueue(const std::string& queue, int count, const std::string& padding) {
    // An empty fill still creates the file with its tables, which the raw SQL below then fills.
    WriteOldStore([](Storage&) {});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old_path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* bucket = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO buckets (name, sequence) VALUES (?, ?)", -1, &bucket, nullptr);
    sqlite3_bind_blob(bucket, 1, queue.data(), static_cast<int>(queue.size()), SQLITE_TRANSIENT);
    // The bucket's counter is set to `count`, the highest sequence written below.
    sqlite3_bind_int64(bucket, 2, count);
    ASSERT_EQ(sqlite3_step(bucket), SQLITE_DONE);
    sqlite3_finalize(bucket);
    sqlite3_stmt* record = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO records (bucket, key, value) VALUES (?, ?, ?)", -1, &record, nullptr);
    for (int i = 1; i <= count; ++i) {
      // Record i gets key EncodeSequence(i) and value "<i><padding>"; for example, i = 3 with
      // padding "m" stores "3m".
      const std::string key = layout::EncodeSequence(static_cast<std::uint64_t>(i));
      const std::string value = std::to_string(i) + padding;
      // Resetting before rebinding lets the one prepared statement be reused for each row. An
      // ASSERT here returns only from this helper.
      sqlite3_reset(record);
      sqlite3_bind_blob(record, 1, queue.data(), static_cast<int>(queue.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(record, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(record, 3, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(record), SQLITE_DONE);
    }
    sqlite3_finalize(record);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  bool Logged(std::string_view text) const {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // dir_ must be declared first, because members are initialised in declaration order and the two
  // paths below are built from it.
  TempFolder dir_;
  const std::string old_path_ = dir_ / "sarn_collector.db";
  const std::string leveldb_ = dir_ / "leveldb";
  logging::LogCore core_;
  std::vector<std::string> lines_;
};

TEST_F(MigrationTest, CopiesBucketsAndCarriesCountersOver) {
  WriteOldStore([](Storage& old) {
    auto q = old.GetQueue("mqttPublishEventsQueue");
    for (const char* v : {"one", "two", "three"}) ASSERT_TRUE(q->Enqueue(v).ok());
    ASSERT_TRUE(old.Put("nodeState", "AA:BB", "{\"x\":1}").ok());
  });
  auto storage = Open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(*storage->Get("nodeState", "AA:BB"), "{\"x\":1}");
  auto q = storage->GetQueue("mqttPublishEventsQueue");
  EXPECT_EQ(**q->GetFirst(), "one");
  ASSERT_TRUE(q->Enqueue("four").ok());
  ASSERT_TRUE(storage->Close().ok());

  const auto raw = RawLevelDbContents(leveldb_);
  EXPECT_EQ(raw.at("mqttPublishEventsQueue," + layout::EncodeSequence(3)), "three");
  // Counter 3 in the old store becomes 4; the next Enqueue takes 5.
  EXPECT_EQ(raw.at("mqttPublishEventsQueue," + layout::EncodeSequence(5)), "four");
  // The index entry holds the last sequence used, which is 5 after "four" was enqueued.
  EXPECT_EQ(raw.at("BucketsIndex,mqttPublishEventsQueue"), layout::EncodeSequence(5));
  // A bucket filled only by Put still gets an index entry, here 1.
  EXPECT_EQ(raw.at("BucketsIndex,nodeState"), layout::EncodeSequence(1));
  // Neither the old path nor its ".tmp" name is left once every record has moved.
  EXPECT_FALSE(std::filesystem::exists(old_path_));
  EXPECT_FALSE(std::filesystem::exists(old_path_ + ".tmp"));
  EXPECT_TRUE(Logged("migrating it to LevelDB"));
}

TEST_F(MigrationTest, FailedPutKeepsTheRestAndStillCopiesOtherBuckets) {
  WriteOldStore([](Storage& old) {
    ASSERT_TRUE(old.Put("a", "k1", "copied").ok());
    // LevelDB refuses a key of eight 0xff bytes and logs "key length is not allowed", so only this
    // record should stay behind.
    ASSERT_TRUE(old.Put("a", std::string(8, '\xff'), "refused by LevelDB").ok());
    ASSERT_TRUE(old.Put("b", "k", "copied too").ok());
  });
  auto storage = Open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(*storage->Get("a", "k1"), "copied");
  EXPECT_EQ(*storage->Get("b", "k"), "copied too");
  EXPECT_TRUE(Logged("key length is not allowed"));
  ASSERT_TRUE(std::filesystem::exists(old_path_ + ".tmp"));
  {
    // The kept copy holds what was not moved, and only that.
    auto kept = NewFileStoreStorage(old_path_ + ".tmp");
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*(*kept)->Get("a", std::string(8, '\xff')), "refused by LevelDB");
    EXPECT_TRUE(IsNotFound((*kept)->Get("a", "k1").error()));
    EXPECT_TRUE(IsNotFound((*kept)->Get("b", "k").error()));
  }

  // A later old store is moved aside under a new name and migrated; the kept copy is tried
  // again and stays while its record is still refused.
  storage->Close();
  WriteOldStore([](Storage& old) { ASSERT_TRUE(old.Put("c", "k", "later").ok()); });
  storage = Open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(*storage->Get("c", "k"), "later");
  EXPECT_TRUE(std::filesystem::exists(old_path_ + ".tmp"));
  // With ".tmp" taken, the later store was moved to ".tmp.1" and deleted once all of its records
  // were in.
  EXPECT_FALSE(std::filesystem::exists(old_path_ + ".tmp.1"));
  EXPECT_FALSE(std::filesystem::exists(old_path_));
}

// What a kill during migration leaves: part of the records already in LevelDB, the old store
// still under its ".tmp" name.
TEST_F(MigrationTest, AKeptCopyIsMigratedAgainWithoutDuplicates) {
  // Both writes go to the same old file: 600 queue records with "m" padding, then one nodeState
  // record.
  WriteOldQueue("mqttPublishEventsQueue", 600, "m");
  WriteOldStore([](Storage& old) { ASSERT_TRUE(old.Put("nodeState", "AA:BB", "{}").ok()); });
  // The rename sets up what a previous start would have left: the store already moved aside.
  std::filesystem::rename(old_path_, old_path_ + ".tmp");
  {
    // The first 250 records are put in with the same keys and values they will be migrated with.
    // The scope closes LevelDB before Open.
    auto leveldb = NewLevelDbStorage(leveldb_);
    ASSERT_TRUE(leveldb.ok());
    for (int i = 1; i <= 250; ++i) {
      ASSERT_TRUE((*leveldb)->Put("mqttPublishEventsQueue", layout::EncodeSequence(i), std::to_string(i) + "m").ok());
    }
  }
  auto storage = Open();
  ASSERT_TRUE(storage);
  storage->Close();
  EXPECT_FALSE(std::filesystem::exists(old_path_ + ".tmp"));
  const auto raw = RawLevelDbContents(leveldb_);
  std::vector<std::string> queued;
  for (const auto& [key, value] : raw) {
    if (key.starts_with("mqttPublishEventsQueue,")) queued.push_back(value);
  }
  // Exactly 600 values, with record i at index i-1, show that the 250 already present were neither
  // duplicated nor reordered.
  ASSERT_EQ(queued.size(), 600u);
  for (int i = 1; i <= 600; ++i) EXPECT_EQ(queued[i - 1], std::to_string(i) + "m");
  EXPECT_EQ(raw.at("nodeState,AA:BB"), "{}");
}

// Kills a migrating child at random moments; the next start finishes the job.
TEST_F(MigrationTest, MigrationKilledAtAnyMomentResumesAtTheNextStart) {
  constexpr int kRecords = 1142;
  // Each round's delay is drawn from 0 up to just under 0.4 s, so the kill lands at a different
  // point of the migration each time.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    // Each round starts from an empty LevelDB and a freshly written old store.
    std::filesystem::remove_all(leveldb_);
    WriteOldQueue("samples", kRecords, std::string(300, 's'));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      logging::LogCore quiet;
      // The child logs into its own discarded sink, so nothing it writes reaches lines_.
      quiet.SetOutput([](std::string_view) {});
      (void)OpenStorageWithMigration(old_path_, leveldb_, logging::Logger(&quiet));
      // _exit keeps the child from returning into the test body or the test runner.
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child ensures it has stopped before the parent opens the same files.
    waitpid(child, &status, 0);

    auto storage = Open();
    ASSERT_TRUE(storage);
    EXPECT_FALSE(std::filesystem::exists(old_path_ + ".tmp")) << "round " << round;
    auto q = storage->GetQueue("samples");
    // Every record 1..kRecords must come out once, in order, with no gap. Then the queue must be
    // empty.
    for (int i = 1; i <= kRecords; ++i) {
      auto first = q->GetFirst();
      ASSERT_TRUE(first.ok() && *first) << "round " << round << " record " << i;
      ASSERT_EQ(**first, std::to_string(i) + std::string(300, 's')) << "round " << round;
      ASSERT_TRUE(q->RemoveFirst().ok());
    }
    EXPECT_EQ(*q->GetFirst(), std::nullopt) << "round " << round;
  }
}

// A writer of the old store that died mid-transaction left a journal beside it; the records
// must come out as they were before that transaction.
TEST_F(MigrationTest, AnUnfinishedWriteOfTheOldStoreIsRolledBackBeforeTheMove) {
  constexpr int kRecords = 1142;
  WriteOldQueue("nodeState", kRecords, std::string(100, 'g'));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(old_path_.c_str(), &db) != SQLITE_OK) _exit(2);
    // A small page cache makes SQLite write changed pages into the file before the commit.
    sqlite3_exec(db, "PRAGMA cache_size = 5", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "UPDATE records SET value = zeroblob(100)", nullptr, nullptr, nullptr);
    _exit(0);  // no commit, no rollback
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Exit code 0, not 2, shows the child opened the file and reached the end of its writes.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A journal left beside the file is what the migration must roll back from.
  ASSERT_TRUE(std::filesystem::exists(old_path_ + "-journal"));

  auto storage = Open();
  ASSERT_TRUE(storage);
  for (int i = 1; i <= kRecords; ++i) {
    const auto value = storage->Get("nodeState", layout::EncodeSequence(static_cast<std::uint64_t>(i)));
    // Each value must be the original "<i>" followed by 100 'g' bytes, not the zeroed blob of the
    // unfinished update.
    ASSERT_EQ(value.value_or("<missing>"), std::to_string(i) + std::string(100, 'g')) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(old_path_ + ".tmp"));
}

TEST_F(MigrationTest, MigratedQueueOrderFollowsTheStoredRecordsNotTheOldCounter) {
  WriteOldStore([](Storage& old) {
    auto q = old.GetQueue("session_upload");
    for (const char* v : {"one", "two", "three", "four"}) ASSERT_TRUE(q->Enqueue(v).ok());
  });
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old_path_.c_str(), &db), SQLITE_OK);
    // The counter now reads 1 while records 1..4 exist.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE buckets SET sequence = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto storage = Open();
  ASSERT_TRUE(storage);
  auto q = storage->GetQueue("session_upload");
  ASSERT_TRUE(q->Enqueue("five").ok());
  // "five" lands after "four" because the next sequence is taken from the highest stored record
  // (4), not from the counter (1).
  EXPECT_EQ(**q->Pop(), "five");
  EXPECT_EQ(**q->Pop(), "four");
  EXPECT_EQ(**q->GetFirst(), "one");
}

TEST_F(MigrationTest, AnOldStoreBehindASymbolicLinkIsNotFollowed) {
  const std::string elsewhere = dir_ / "elsewhere.db";
  {
    auto other = NewFileStoreStorage(elsewhere);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE((*other)->Put("nodeState", "AA:BB", "{}").ok());
  }
  // old_path_ becomes a symbolic link to a real store elsewhere.
  std::filesystem::create_symlink(elsewhere, old_path_);
  auto storage = Open();
  ASSERT_TRUE(storage);
  // The record behind the link was not migrated, the link itself remains, and the target still
  // holds its record.
  EXPECT_FALSE(*storage->Exists("nodeState", "AA:BB"));
  EXPECT_TRUE(Logged("symbolic link"));
  EXPECT_TRUE(std::filesystem::is_symlink(old_path_));
  auto other = NewFileStoreStorage(elsewhere);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*(*other)->Get("nodeState", "AA:BB"), "{}");

  // The store itself never opens through a link either.
  auto through_link = NewFileStoreStorage(old_path_);
  EXPECT_FALSE(through_link.ok());
}

TEST_F(MigrationTest, GarbageOldFileIsLoggedAndStorageStillOpens) {
  // The file holds 4096 bytes of 0x5a, which are not a SQLite database.
  std::ofstream(old_path_) << std::string(4096, '\x5a');
  auto storage = Open();
  ASSERT_TRUE(storage);
  EXPECT_TRUE(Logged("unable to open old store"));
  EXPECT_TRUE(storage->Put("b", "k", "v").ok());
  // Even an unreadable old file is no longer found at old_path_ afterwards.
  EXPECT_FALSE(std::filesystem::exists(old_path_));
}

TEST_F(MigrationTest, NoOldFileOnlyOpensLevelDb) {
  auto storage = Open();
  ASSERT_TRUE(storage);
  // Without an old file, nothing is logged at all.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(MigrationTest, PathsAndOpenErrors) {
  logging::Logger log(&core_);
  // An empty path for either store gives the same message.
  EXPECT_EQ(OpenStorageWithMigration("", leveldb_, log).error().message(), "unable to init storage: missing path");
  EXPECT_EQ(OpenStorageWithMigration(old_path_, "", log).error().message(), "unable to init storage: missing path");
  std::ofstream(dir_ / "plainfile") << "x";
  // A regular file where the LevelDB folder should be makes the open fail, and the message still
  // carries the prefix.
  auto failed = OpenStorageWithMigration(old_path_, dir_ / "plainfile", log);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message().starts_with("unable to init storage: ")) << failed.error().message();
}

}  // namespace
}  // namespace tyvo::storage
