/*
 * Tests the LevelDB storage through its interface and then through the raw database, pinning both
 * the results and the exact keys on disk. Helpers write raw folders (RawPut, WriteTableFile),
 * damage table files and count file syncs through a wrapping Env. The cases cover the key layout,
 * folders written without the storage, error messages, sequence counters, a randomized comparison
 * with an ordered map, write watches, the folder lock, the rules for creating a database, checksum
 * detection and syncs. Storages are dropped before the raw folder is opened, since LevelDB lets
 * only one handle hold a folder.
 */
#include "libs/storage/leveldb_storage.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/env.h>

#include "libs/storage/key_layout.h"
#include "libs/storage/testing/lock_holding_child.h"
#include "libs/storage/testing/raw_leveldb.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::storage {
namespace {

using testing::RawLevelDbContents;
using tyvo::testing::TempFolder;

// Opens, writes one key and closes each time, so the storage under test can open the folder
// afterwards.
void RawPut(const std::string& folder, const std::string& key, const std::string& value) {
  leveldb::DB* db = nullptr;
  leveldb::Options options;
  options.create_if_missing = true;
  ASSERT_TRUE(leveldb::DB::Open(options, folder, &db).ok());
  ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, value).ok());
  delete db;
}

// Shorthand for the encoded sequence used both as record key and as counter value.
std::string Be(std::uint64_t n) { return layout::EncodeSequence(n); }

// On failure records the error message as a test failure and returns null.
std::shared_ptr<Storage> Open(const std::string& folder) {
  auto storage = NewLevelDbStorage(folder);
  EXPECT_TRUE(storage.ok()) << storage.error().message();
  return storage.ok() ? *storage : nullptr;
}

TEST(LevelDbStorageTest, WritesTheDocumentedKeyLayout) {
  TempFolder dir;
  {
    auto storage = Open(dir / "db");
    auto q = storage->GetQueue("mqttPublishEventsQueue");
    ASSERT_TRUE(q->Enqueue("first").ok());
    ASSERT_TRUE(q->Enqueue("second").ok());
    ASSERT_TRUE(q->RemoveFirst().ok());
    ASSERT_TRUE(storage->Put("nodeState", "AA:BB", "{}").ok());
    ASSERT_TRUE(storage->GetQueue("empty")->RemoveFirst().ok());
  }
  // Two enqueues move the counter to 2 and RemoveFirst deletes record 1; Put leaves nodeState's
  // counter at 0; the "empty" queue's RemoveFirst alone creates its index entry.
  const std::map<std::string, std::string> expected = {
      {"BucketsIndex,empty", Be(0)},     {"BucketsIndex,mqttPublishEventsQueue", Be(2)},
      {"BucketsIndex,nodeState", Be(0)}, {"mqttPublishEventsQueue," + Be(2), "second"},
      {"nodeState,AA:BB", "{}"},
  };
  EXPECT_EQ(RawLevelDbContents(dir / "db"), expected);
}

TEST(LevelDbStorageTest, ReadsAFolderWrittenByLayoutAlone) {
  TempFolder dir;
  RawPut(dir / "db", "BucketsIndex,session_upload", Be(7));
  RawPut(dir / "db", "session_upload," + Be(6), "six");
  RawPut(dir / "db", "session_upload," + Be(7), "seven");
  RawPut(dir / "db", "BucketsIndex,packer", Be(0));
  RawPut(dir / "db", "packer,state", "s");
  auto storage = Open(dir / "db");
  auto q = storage->GetQueue("session_upload");
  EXPECT_EQ(*q->GetFirst(), "six");
  EXPECT_EQ(*storage->Get("packer", "state"), "s");
  // The stored counter is 7, so this record is written at sequence 8.
  ASSERT_TRUE(q->Enqueue("eight").ok());
  storage.reset();
  EXPECT_EQ(RawLevelDbContents(dir / "db").at("session_upload," + Be(8)), "eight");
}

TEST(LevelDbStorageTest, MissingBucketAndRefusedKeyErrors) {
  TempFolder dir;
  auto storage = Open(dir / "db");
  auto missing = storage->Get("nodeState", "k");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), "node nodeState: key  not found");

  // Eight 0xff bytes plus one more are refused while seven 0xff bytes are accepted; the test fixes
  // only these two cases.
  Error refused = storage->Put("b", std::string(8, '\xff') + "x", "v");
  EXPECT_EQ(refused.message(), "key length is not allowed");
  EXPECT_FALSE(*storage->Exists("b", std::string(8, '\xff') + "x"));
  EXPECT_TRUE(IsNotFound(storage->Get("b", "x").error())) << "a refused key writes nothing, not even the bucket";
  EXPECT_TRUE(storage->Put("b", std::string(7, '\xff'), "v").ok());
}

TEST(LevelDbStorageTest, SetSequenceNeedsTheBucketAndMovesTheCounter) {
  TempFolder dir;
  auto storage = Open(dir / "db");
  auto q = storage->GetQueue("q");
  Error missing = q->SetSequence("q", 9);
  EXPECT_TRUE(IsNotFound(missing));
  EXPECT_EQ(missing.message(), "node q: key  not found");

  // Record "one" gets 1; the counter is then set to 41, so the next enqueue gets 42.
  ASSERT_TRUE(q->Enqueue("one").ok());
  // The bucket named in the call is the one set, whatever the queue.
  ASSERT_TRUE(storage->SetSequence("q", 41).ok());
  ASSERT_TRUE(q->Enqueue("forty-two").ok());
  storage.reset();
  const auto raw = RawLevelDbContents(dir / "db");
  EXPECT_EQ(raw.at("BucketsIndex,q"), Be(42));
  EXPECT_EQ(raw.at("q," + Be(42)), "forty-two");
}

TEST(LevelDbStorageTest, DamagedIndexEntryFailsEnqueueWithOutOfRange) {
  TempFolder dir;
  Open(dir / "db")->GetQueue("q")->Enqueue("a");
  RawPut(dir / "db", "BucketsIndex,q", "bad");
  auto storage = Open(dir / "db");
  auto q = storage->GetQueue("q");
  // "bad" is not an encoded sequence, so NextSequence fails and the enqueue writes nothing; the
  // old record is still readable.
  EXPECT_EQ(q->Enqueue("b").message(), "out of range");
  EXPECT_EQ(*q->GetFirst(), "a");
  // Writing a counter through the index bucket itself is seen at once.
  ASSERT_TRUE(storage->Put("BucketsIndex", "q", Be(5)).ok());
  ASSERT_TRUE(q->Enqueue("b").ok());
  EXPECT_EQ(*q->GetLast(), "b");
  storage.reset();
  // Counter 5 was written through Put, so the next sequence is 6.
  EXPECT_EQ(RawLevelDbContents(dir / "db").at("q," + Be(6)), "b");
}

// Random operations against a plain ordered map, with reopens, so that what the storage
// remembers about bucket ends always matches what the database holds.
TEST(LevelDbStorageTest, BucketEndsAgreeWithAModelUnderRandomOperations) {
  TempFolder dir;
  auto storage = Open(dir / "db");
  std::map<std::string, std::string> model;  // record key -> value of bucket "m"
  std::uint64_t counter = 0;
  std::mt19937 random(7);
  auto q = storage->GetQueue("m");
  // Fixed seed 7, so a failure repeats. Weights: 30 enqueue, 10 raw Put, 15 RemoveFirst, 15 Pop, 8
  // RemoveLast, 20 end checks, 2 reopen.
  for (int step = 0; step < 4000; ++step) {
    const int op = static_cast<int>(random() % 100);
    const std::string value = "v" + std::to_string(step);
    if (op < 30) {
      ASSERT_TRUE(q->Enqueue(value).ok());
      // A record stored past the counter moves the next sequence past it.
      if (!model.empty() && model.rbegin()->first.size() == 8) {
        // Example: counter 3 and a Put stored key Be(5) last: counter becomes 5 and this record
        // goes to Be(6).
        counter = std::max(counter, *layout::DecodeSequence(model.rbegin()->first));
      }
      model[Be(++counter)] = value;
    } else if (op < 40) {
      // Keys that are not sequence numbers land anywhere in the bucket.
      std::string key = Be(random() % (counter + 2));
      // Shape 0 keeps a sequence key up to counter+1, shape 1 cuts it to between 0 and 8 bytes,
      // shape 2 appends one byte, making it 9 bytes.
      const auto shape = random() % 3;
      if (shape == 1) key.resize(random() % 9);
      if (shape == 2) key += static_cast<char>(random() % 256);
      ASSERT_TRUE(storage->Put("m", key, value).ok());
      model[key] = value;
    } else if (op < 55) {
      ASSERT_TRUE(q->RemoveFirst().ok());
      if (!model.empty()) model.erase(model.begin());
    } else if (op < 70) {
      // Pop must return the model's largest key, the same end GetLast reads.
      auto popped = q->Pop();
      ASSERT_TRUE(popped.ok());
      if (model.empty()) {
        ASSERT_EQ(*popped, std::nullopt);
      } else {
        ASSERT_EQ(*popped, std::prev(model.end())->second);
        model.erase(std::prev(model.end()));
      }
    } else if (op < 78) {
      ASSERT_TRUE(q->RemoveLast().ok());
      if (!model.empty()) model.erase(std::prev(model.end()));
    } else if (op < 98) {
      ASSERT_EQ(*q->GetFirst(), model.empty() ? std::nullopt : std::optional(model.begin()->second)) << step;
      ASSERT_EQ(*q->GetLast(), model.empty() ? std::nullopt : std::optional(std::prev(model.end())->second)) << step;
    } else {
      // Reopening checks that the ends and counter come back from disk, not from memory.
      storage.reset();
      storage = Open(dir / "db");
      q = storage->GetQueue("m");
    }
  }
}

TEST(LevelDbStorageTest, AWatchSeesEveryWriteToItsQueueThroughAnyObjectUntilDropped) {
  TempFolder dir;
  auto storage = Open(dir / "db");
  auto watched = storage->GetQueue("q");
  int seen = 0;
  auto handle = watched->WatchWrites([&] { ++seen; });
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(watched->Enqueue("a").ok());
  ASSERT_TRUE(storage->GetQueue("q")->Enqueue("b").ok());  // another object, the same queue
  ASSERT_TRUE(storage->Put("q", "key", "c").ok());
  ASSERT_TRUE(storage->GetQueue("other")->Enqueue("d").ok());
  ASSERT_TRUE(storage->Enqueue("e").ok());  // the default queue
  ASSERT_TRUE(watched->RemoveFirst().ok());
  // Counted: "a", "b" through another object for "q", and Put "c" into bucket "q". Not counted:
  // another queue, the default queue, and RemoveFirst, which is not a record write.
  EXPECT_EQ(seen, 3);
  handle.reset();
  ASSERT_TRUE(watched->Enqueue("f").ok());
  EXPECT_EQ(seen, 3);
}

TEST(LevelDbStorageTest, FolderHeldByAnotherProcessGivesTheLockError) {
  TempFolder dir;
  // The returned storage is a temporary dropped at the end of the statement, releasing the folder.
  Open(dir / "db");  // creates the folder and its LOCK file
  {
    // Hold the lock the way a running agent does: a write lock on the folder's LOCK file.
    testing::LockHoldingChild child([&] {
      // Runs in the child process, so the lock is held by a different process than the storage's.
      const int fd = open((dir / "db/LOCK").c_str(), O_RDWR);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
    });
    ASSERT_TRUE(child.locked());
    auto storage = NewLevelDbStorage(dir / "db");
    ASSERT_FALSE(storage.ok());
    EXPECT_NE(storage.error().message().find("lock"), std::string::npos) << storage.error().message();
  }
  // The child is gone with its lock once its scope ends, so the folder opens again.
  EXPECT_TRUE(Open(dir / "db") != nullptr);
}

TEST(LevelDbStorageTest, ACounterBehindTheStoredRecordsNeverPutsANewRecordAheadOfThem) {
  TempFolder dir;
  {
    auto storage = Open(dir / "db");
    auto q = storage->GetQueue("q");
    for (const char* v : {"one", "two", "three"}) ASSERT_TRUE(q->Enqueue(v).ok());
    // Records 1 to 3 exist and the counter is set back to 1, behind them.
    ASSERT_TRUE(storage->SetSequence("q", 1).ok());
    ASSERT_TRUE(q->Enqueue("four").ok());
    EXPECT_EQ(*q->GetFirst(), "one");
    EXPECT_EQ(*q->GetLast(), "four");
  }
  const auto raw = RawLevelDbContents(dir / "db");
  // The new record lands at 4, past the stored records, not at counter+1 = 2 where it would
  // overwrite "two".
  EXPECT_EQ(raw.at("q," + Be(2)), "two") << "not overwritten";
  EXPECT_EQ(raw.at("q," + Be(4)), "four");
}

namespace fs = std::filesystem;

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// A database whose records sit in a table file (not only in the log), with values that do not
// compress, so that their bytes can be found in the file.
std::vector<std::string> WriteTableFile(const std::string& folder, int records) {
  std::vector<std::string> values;
  std::mt19937 random(11);
  leveldb::DB* raw = nullptr;
  leveldb::Options options;
  options.create_if_missing = true;
  EXPECT_TRUE(leveldb::DB::Open(options, folder, &raw).ok());
  std::unique_ptr<leveldb::DB> db(raw);
  // The counter matches the last record, as the storage would have left it.
  EXPECT_TRUE(db->Put(leveldb::WriteOptions(), "BucketsIndex,q", Be(static_cast<std::uint64_t>(records))).ok());
  for (int i = 1; i <= records; ++i) {
    std::string value(200, '\0');
    // Random bytes do not compress, so each value appears verbatim in the table file and
    // DamageValue can find it.
    for (char& c : value) c = static_cast<char>(random());
    EXPECT_TRUE(db->Put(leveldb::WriteOptions(), "q," + Be(static_cast<std::uint64_t>(i)), value).ok());
    values.push_back(value);
  }
  // Full compaction moves the records from the log into .ldb table files.
  db->CompactRange(nullptr, nullptr);
  return values;
}

fs::path TableFile(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Returns the first .ldb file the listing yields.
    if (entry.path().extension() == ".ldb") return entry.path();
  }
  ADD_FAILURE() << "no table file in " << folder;
  return {};
}

// Flips one byte inside the stored copy of `value`.
void DamageValue(const fs::path& table, const std::string& value) {
  std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(file), {});
  const auto at = bytes.find(value);
  ASSERT_NE(at, std::string::npos);
  // Reading to the end left the stream in a failed state; without clear() the seek and put would
  // do nothing.
  file.clear();
  file.seekp(static_cast<std::streamoff>(at + value.size() / 2));
  // XOR with a nonzero mask always changes the byte, in the middle of the value.
  file.put(static_cast<char>(bytes[at + value.size() / 2] ^ 0x5a));
}

TEST(LevelDbStorageTest, CreatesOnlyInAMissingOrEmptyFolder) {
  TempFolder dir;
  fs::create_directories(dir / "empty");
  // What a creation cut short leaves: no record yet, so a new database may be made there.
  fs::create_directories(dir / "interrupted");
  // These names are all accepted by MadeBeforeCurrent, so the folder counts as holding no records.
  for (const char* name : {"LOCK", "LOG", "MANIFEST-000001", "000001.dbtmp"})
    std::ofstream(dir / ("interrupted/" + std::string(name))) << "x";
  for (const std::string& folder : {dir / "missing", dir / "empty", dir / "interrupted"}) {
    auto storage = Open(folder);
    ASSERT_TRUE(storage);
    EXPECT_TRUE(storage->Put("b", "k", "v").ok());
  }

  // A folder that lost its CURRENT file is refused, and nothing in it changes.
  WriteTableFile(dir / "lost", 50);
  // Leaves table files but no CURRENT file, the case that must be refused.
  fs::remove(dir / "lost/CURRENT");
  const auto before = FolderContents(dir / "lost");
  auto refused = NewLevelDbStorage(dir / "lost");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("no CURRENT file"), std::string::npos) << refused.error().message();
  // Byte-for-byte equal: LevelDB never got to delete the unknown table files.
  EXPECT_EQ(FolderContents(dir / "lost"), before);
}

TEST(LevelDbStorageTest, DamagedTableIsReportedAtOpen) {
  // One damage changes a byte of value 30, the other cuts the table file in half; each runs in its
  // own folder.
  const std::pair<const char*, std::function<void(const fs::path&, const std::vector<std::string>&)>> damages[] = {
      {"flipped byte", [](const fs::path& table, const auto& values) { DamageValue(table, values[30]); }},
      {"truncated", [](const fs::path& table, const auto&) { fs::resize_file(table, fs::file_size(table) / 2); }},
  };
  for (const auto& [what, damage] : damages) {
    TempFolder dir;
    const auto values = WriteTableFile(dir / "db", 100);
    damage(TableFile(dir / "db"), values);
    auto opened = NewLevelDbStorage(dir / "db");
    ASSERT_FALSE(opened.ok()) << what;
    EXPECT_NE(opened.error().message().find("damaged"), std::string::npos) << opened.error().message();
  }
}

TEST(LevelDbStorageTest, ARecordThatFailsItsChecksumIsNeverHandedOut) {
  TempFolder dir;
  const auto values = WriteTableFile(dir / "db", 100);
  auto storage = Open(dir / "db");
  ASSERT_TRUE(storage);
  // Damaged after the check at open, before the first read of that block.
  DamageValue(TableFile(dir / "db"), values[0]);
  // The open-time scan did not cache blocks, so this read goes back to the file and its checksum
  // fails.
  auto first = storage->GetQueue("q")->GetFirst();
  ASSERT_FALSE(first.ok()) << "handed out: " << (first->has_value() ? "a record" : "nothing");
  // "orruption" matches the message whether it begins with an upper or lower case letter.
  EXPECT_NE(first.error().message().find("orruption"), std::string::npos) << first.error().message();
}

// Counts the syncs of the files LevelDB writes.
class SyncCountingEnv : public leveldb::EnvWrapper {
 public:
  SyncCountingEnv() : EnvWrapper(leveldb::Env::Default()) {}
  // Hands LevelDB a wrapper around each new file so every Sync is counted; other calls go to the
  // default Env.
  leveldb::Status NewWritableFile(const std::string& name, leveldb::WritableFile** result) override {
    leveldb::WritableFile* file = nullptr;
    leveldb::Status status = target()->NewWritableFile(name, &file);
    *result = status.ok() ? new CountingFile(file, syncs) : nullptr;
    return status;
  }
  std::atomic<int> syncs{0};

 private:
  class CountingFile : public leveldb::WritableFile {
   public:
    // Takes ownership of the wrapped file; the counter belongs to the Env, which must outlive the
    // database.
    CountingFile(leveldb::WritableFile* file, std::atomic<int>& syncs) : file_(file), syncs_(syncs) {}
    leveldb::Status Append(const leveldb::Slice& data) override { return file_->Append(data); }
    leveldb::Status Close() override { return file_->Close(); }
    leveldb::Status Flush() override { return file_->Flush(); }
    leveldb::Status Sync() override {
      ++syncs_;
      return file_->Sync();
    }

   private:
    std::unique_ptr<leveldb::WritableFile> file_;
    std::atomic<int>& syncs_;
  };
};

TEST(LevelDbStorageTest, RecordWritesReachTheDiskBeforeTheyReturn) {
  TempFolder dir;
  SyncCountingEnv env;
  auto storage = NewLevelDbStorage(dir / "db", LevelDbOptions{.env = &env});
  ASSERT_TRUE(storage.ok());
  auto q = (*storage)->GetQueue("session_upload");
  ASSERT_TRUE(q->Enqueue("package").ok());  // creates the bucket first
  // The first enqueue also created the bucket, so counting starts with the second.
  int before = env.syncs;
  ASSERT_TRUE(q->Enqueue("package").ok());
  EXPECT_EQ(env.syncs - before, 1) << "one sync per enqueue";
  before = env.syncs;
  ASSERT_TRUE((*storage)->Put("updateEvents", "node", "[]").ok());
  // Put also creates the "updateEvents" bucket, so only a lower bound is checked.
  EXPECT_GE(env.syncs - before, 1);
  before = env.syncs;
  ASSERT_TRUE(q->RemoveFirst().ok());
  // Removals are not synced: if one is lost, the record is only delivered again.
  EXPECT_EQ(env.syncs - before, 0) << "a lost removal only delivers a record again";
  (*storage)->Close();

  SyncCountingEnv unsynced_env;
  // The same writes with sync_writes off must not sync at all.
  auto unsynced = NewLevelDbStorage(dir / "db2", LevelDbOptions{.sync_writes = false, .env = &unsynced_env});
  ASSERT_TRUE(unsynced.ok());
  before = unsynced_env.syncs;
  ASSERT_TRUE((*unsynced)->Enqueue("x").ok());
  EXPECT_EQ(unsynced_env.syncs - before, 0);
}

}  // namespace
}  // namespace tyvo::storage
