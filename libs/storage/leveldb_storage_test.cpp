#include "libs/storage/leveldb_storage.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include "libs/storage/key_layout.h"
#include "libs/storage/test_support.h"

namespace tyvo::storage {
namespace {

using testing::RawLevelDbContents;
using testing::TempDir;

void RawPut(const std::string& folder, const std::string& key, const std::string& value) {
  leveldb::DB* db = nullptr;
  leveldb::Options options;
  options.create_if_missing = true;
  ASSERT_TRUE(leveldb::DB::Open(options, folder, &db).ok());
  ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, value).ok());
  delete db;
}

std::string Be(std::uint64_t n) { return layout::EncodeSequence(n); }

std::shared_ptr<Storage> Open(const std::string& folder) {
  auto storage = NewLevelDbStorage(folder);
  EXPECT_TRUE(storage.ok()) << storage.error().message();
  return storage.ok() ? *storage : nullptr;
}

TEST(LevelDbStorageTest, WritesTheDocumentedKeyLayout) {
  TempDir dir;
  {
    auto storage = Open(dir / "db");
    auto q = storage->GetQueue("mqttPublishEventsQueue");
    ASSERT_TRUE(q->Enqueue("first").ok());
    ASSERT_TRUE(q->Enqueue("second").ok());
    ASSERT_TRUE(q->RemoveFirst().ok());
    ASSERT_TRUE(storage->Put("nodeState", "AA:BB", "{}").ok());
    ASSERT_TRUE(storage->GetQueue("empty")->RemoveFirst().ok());
  }
  const std::map<std::string, std::string> expected = {
      {"BucketsIndex,empty", Be(0)},
      {"BucketsIndex,mqttPublishEventsQueue", Be(2)},
      {"BucketsIndex,nodeState", Be(0)},
      {"mqttPublishEventsQueue," + Be(2), "second"},
      {"nodeState,AA:BB", "{}"},
  };
  EXPECT_EQ(RawLevelDbContents(dir / "db"), expected);
}

TEST(LevelDbStorageTest, ReadsAFolderWrittenByLayoutAlone) {
  TempDir dir;
  RawPut(dir / "db", "BucketsIndex,session_upload", Be(7));
  RawPut(dir / "db", "session_upload," + Be(6), "six");
  RawPut(dir / "db", "session_upload," + Be(7), "seven");
  RawPut(dir / "db", "BucketsIndex,packer", Be(0));
  RawPut(dir / "db", "packer,state", "s");
  auto storage = Open(dir / "db");
  auto q = storage->GetQueue("session_upload");
  EXPECT_EQ(*q->GetFirst(), "six");
  EXPECT_EQ(*storage->Get("packer", "state"), "s");
  ASSERT_TRUE(q->Enqueue("eight").ok());
  storage.reset();
  EXPECT_EQ(RawLevelDbContents(dir / "db").at("session_upload," + Be(8)), "eight");
}

TEST(LevelDbStorageTest, MissingBucketAndRefusedKeyErrors) {
  TempDir dir;
  auto storage = Open(dir / "db");
  auto missing = storage->Get("nodeState", "k");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), "node nodeState: key  not found");

  Error refused = storage->Put("b", std::string(8, '\xff') + "x", "v");
  EXPECT_EQ(refused.message(), "key length is not allowed");
  EXPECT_FALSE(*storage->Exists("b", std::string(8, '\xff') + "x"));
  EXPECT_TRUE(IsNotFound(storage->Get("b", "x").error())) << "a refused key writes nothing, not even the bucket";
  EXPECT_TRUE(storage->Put("b", std::string(7, '\xff'), "v").ok());
}

TEST(LevelDbStorageTest, SetSequenceNeedsTheBucketAndMovesTheCounter) {
  TempDir dir;
  auto storage = Open(dir / "db");
  auto q = storage->GetQueue("q");
  Error missing = q->SetSequence("q", 9);
  EXPECT_TRUE(IsNotFound(missing));
  EXPECT_EQ(missing.message(), "node q: key  not found");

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
  TempDir dir;
  Open(dir / "db")->GetQueue("q")->Enqueue("a");
  RawPut(dir / "db", "BucketsIndex,q", "bad");
  auto storage = Open(dir / "db");
  auto q = storage->GetQueue("q");
  EXPECT_EQ(q->Enqueue("b").message(), "out of range");
  EXPECT_EQ(*q->GetFirst(), "a");
  // Writing a counter through the index bucket itself is seen at once.
  ASSERT_TRUE(storage->Put("BucketsIndex", "q", Be(5)).ok());
  ASSERT_TRUE(q->Enqueue("b").ok());
  EXPECT_EQ(*q->GetLast(), "b");
  storage.reset();
  EXPECT_EQ(RawLevelDbContents(dir / "db").at("q," + Be(6)), "b");
}

// Random operations against a plain ordered map, with reopens, so that what the storage
// remembers about bucket ends always matches what the database holds.
TEST(LevelDbStorageTest, BucketEndsAgreeWithAModelUnderRandomOperations) {
  TempDir dir;
  auto storage = Open(dir / "db");
  std::map<std::string, std::string> model;  // record key -> value of bucket "m"
  std::uint64_t counter = 0;
  std::mt19937 random(7);
  auto q = storage->GetQueue("m");
  for (int step = 0; step < 4000; ++step) {
    const int op = static_cast<int>(random() % 100);
    const std::string value = "v" + std::to_string(step);
    if (op < 30) {
      ASSERT_TRUE(q->Enqueue(value).ok());
      model[Be(++counter)] = value;
    } else if (op < 40) {
      // Keys that are not sequence numbers land anywhere in the bucket.
      std::string key = Be(random() % (counter + 2));
      const auto shape = random() % 3;
      if (shape == 1) key.resize(random() % 9);
      if (shape == 2) key += static_cast<char>(random() % 256);
      ASSERT_TRUE(storage->Put("m", key, value).ok());
      model[key] = value;
    } else if (op < 55) {
      ASSERT_TRUE(q->RemoveFirst().ok());
      if (!model.empty()) model.erase(model.begin());
    } else if (op < 70) {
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
      storage.reset();
      storage = Open(dir / "db");
      q = storage->GetQueue("m");
    }
  }
}

TEST(LevelDbStorageTest, FolderHeldByAnotherProcessGivesTheLockError) {
  TempDir dir;
  Open(dir / "db");  // creates the folder and its LOCK file
  {
    // Hold the lock the way a running agent does: a write lock on the folder's LOCK file.
    testing::LockHoldingChild child([&] {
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
  EXPECT_TRUE(Open(dir / "db") != nullptr);
}

}  // namespace
}  // namespace tyvo::storage
