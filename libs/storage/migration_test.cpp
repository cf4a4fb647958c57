#include "libs/storage/migration.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/storage/file_store.h"
#include "libs/storage/key_layout.h"
#include "libs/storage/test_support.h"

namespace tyvo::storage {
namespace {

using testing::RawLevelDbContents;
using testing::TempDir;

class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest() {
    core_.SetOutput([this](std::string_view line) { lines_.emplace_back(line); });
  }

  std::shared_ptr<Storage> Open() {
    auto storage = OpenStorageWithMigration(old_path_, leveldb_, logging::Logger(&core_));
    EXPECT_TRUE(storage.ok()) << storage.error().message();
    return storage.ok() ? *storage : nullptr;
  }

  // An old store written by the file store itself.
  void WriteOldStore(const std::function<void(Storage&)>& fill) {
    auto old_store = NewFileStoreStorage(old_path_);
    ASSERT_TRUE(old_store.ok());
    fill(**old_store);
    ASSERT_TRUE((*old_store)->Close().ok());
  }

  bool Logged(std::string_view text) const {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir dir_;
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
  EXPECT_EQ(raw.at("BucketsIndex,mqttPublishEventsQueue"), layout::EncodeSequence(5));
  EXPECT_EQ(raw.at("BucketsIndex,nodeState"), layout::EncodeSequence(1));
  EXPECT_FALSE(std::filesystem::exists(old_path_));
  EXPECT_FALSE(std::filesystem::exists(old_path_ + ".tmp"));
  EXPECT_TRUE(Logged("migrating it to LevelDB"));
}

TEST_F(MigrationTest, FailedPutKeepsTheCopyAndStillCopiesOtherBuckets) {
  WriteOldStore([](Storage& old) {
    ASSERT_TRUE(old.Put("a", "k1", "copied").ok());
    ASSERT_TRUE(old.Put("a", std::string(8, '\xff'), "refused by LevelDB").ok());
    ASSERT_TRUE(old.Put("b", "k", "copied too").ok());
  });
  auto storage = Open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(*storage->Get("a", "k1"), "copied");
  EXPECT_EQ(*storage->Get("b", "k"), "copied too");
  EXPECT_TRUE(Logged("key length is not allowed"));
  EXPECT_TRUE(std::filesystem::exists(old_path_ + ".tmp"));

  // A later old store is moved aside under a new name; the kept copy stays as it was.
  const auto kept_size = std::filesystem::file_size(old_path_ + ".tmp");
  storage->Close();
  WriteOldStore([](Storage& old) { ASSERT_TRUE(old.Put("a", std::string(9, '\xff'), "refused").ok()); });
  ASSERT_TRUE(Open());
  EXPECT_EQ(std::filesystem::file_size(old_path_ + ".tmp"), kept_size);
  EXPECT_TRUE(std::filesystem::exists(old_path_ + ".tmp.1"));
  EXPECT_FALSE(std::filesystem::exists(old_path_));
}

TEST_F(MigrationTest, GarbageOldFileIsLoggedAndStorageStillOpens) {
  std::ofstream(old_path_) << std::string(4096, '\x5a');
  auto storage = Open();
  ASSERT_TRUE(storage);
  EXPECT_TRUE(Logged("unable to open old store"));
  EXPECT_TRUE(storage->Put("b", "k", "v").ok());
  EXPECT_FALSE(std::filesystem::exists(old_path_));
}

TEST_F(MigrationTest, NoOldFileOnlyOpensLevelDb) {
  auto storage = Open();
  ASSERT_TRUE(storage);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(MigrationTest, PathsAndOpenErrors) {
  logging::Logger log(&core_);
  EXPECT_EQ(OpenStorageWithMigration("", leveldb_, log).error().message(), "unable to init storage: missing path");
  EXPECT_EQ(OpenStorageWithMigration(old_path_, "", log).error().message(), "unable to init storage: missing path");
  std::ofstream(dir_ / "plainfile") << "x";
  auto failed = OpenStorageWithMigration(old_path_, dir_ / "plainfile", log);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message().starts_with("unable to init storage: ")) << failed.error().message();
}

}  // namespace
}  // namespace tyvo::storage
