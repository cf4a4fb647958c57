/*
 * Tests the file-backed store end to end through NewFileStoreStorage. It covers the permissions
 * and lone file the store leaves behind, the refusal of files that are not a store, how queue keys
 * are numbered across a reopen, and the bounded wait when another process holds the database lock.
 * Two tests open the file directly with the sqlite3 C API, one to build a foreign database and one
 * to read the raw rows of the records table.
 */
#include "libs/storage/file_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "libs/storage/testing/lock_holding_child.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::storage {
namespace {

using tyvo::testing::TempFolder;

// After the store closes at the end of the inner scope, the file must be readable and writable by
// its owner alone. It must also be the only entry in the folder, so no side file may remain.
TEST(FileStoreTest, CreatesOneOwnerOnlyFileThatStaysAlone) {
  TempFolder dir;
  const std::string path = dir / "store.db";
  {
    auto storage = NewFileStoreStorage(path);
    ASSERT_TRUE(storage.ok()) << storage.error().message();
    ASSERT_TRUE((*storage)->Put("b", "k", "v").ok());
    ASSERT_TRUE((*storage)->Enqueue("item").ok());
  }
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"store.db"});
}

TEST(FileStoreTest, FilesThatAreNotAStoreAreRefused) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"garbage", std::string(5000, 'x')},
      {"truncated header", "SQLite format 3"},
  };
  // None of these files is a SQLite database; opening each must fail with the file's path in the
  // message.
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    std::ofstream(path) << c.contents;
    auto storage = NewFileStoreStorage(path);
    ASSERT_FALSE(storage.ok()) << c.name;
    EXPECT_NE(storage.error().message().find(path), std::string::npos) << storage.error().message();
  }
  // A real SQLite file of some other program.
  const std::string other = dir / "other.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Having one table and application id 0, this file is treated as another program's file rather
  // than a new one.
  auto storage = NewFileStoreStorage(other);
  ASSERT_FALSE(storage.ok());
  EXPECT_NE(storage.error().message().find("not a key-value store file"), std::string::npos);
}

TEST(FileStoreTest, SequencesStartAtOneAndSurviveReopen) {
  TempFolder dir;
  const std::string path = dir / "store.db";
  {
    // Item a gets id 1 and b gets 2, and the Pop removes b, as the surviving keys show.
    // SetSequence succeeds but leaves the counter unchanged, so after the reopen c takes 3, not
    // 101, and id 2 is not handed out again.
    auto storage = *NewFileStoreStorage(path);
    auto q = storage->GetQueue("q");
    ASSERT_TRUE(q->Enqueue("a").ok());
    ASSERT_TRUE(q->Enqueue("b").ok());
    ASSERT_TRUE(q->Pop().ok());
    EXPECT_TRUE(storage->SetSequence("q", 100).ok()) << "the store keeps its own counters";
  }
  auto storage = *NewFileStoreStorage(path);
  ASSERT_TRUE(storage->GetQueue("q")->Enqueue("c").ok());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // Reads the keys straight from the records table. The bucket column is a BLOB, so the text 'q'
  // is cast to match it, and hex() shows each 8-byte big-endian key.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hex(key) FROM records WHERE bucket = CAST('q' AS BLOB) ORDER BY key", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  std::vector<std::string> keys;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(keys, (std::vector<std::string>{"0000000000000001", "0000000000000003"}));
}

TEST(FileStoreTest, WaitForAnotherProcessesLockIsBounded) {
  TempFolder dir;
  const std::string path = dir / "store.db";
  ASSERT_TRUE(NewFileStoreStorage(path).ok());
  {
    // The child takes an exclusive lock through its own connection; locked() confirms the lock is
    // held before timing starts.
    testing::LockHoldingChild child([&] {
      sqlite3* db = nullptr;
      return sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
             sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    ASSERT_TRUE(child.locked());
    const auto start = std::chrono::steady_clock::now();
    auto storage = NewFileStoreStorage(path, FileStoreOptions{std::chrono::milliseconds(100)});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(storage.ok());
    EXPECT_NE(storage.error().message().find("locked"), std::string::npos) << storage.error().message();
    // The 100 ms timeout must be waited out, allowing 10 ms of slack, but must not become an
    // open-ended wait.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(3));
  }
  // Once the holder's scope has ended, the lock is expected to be gone and a default open must
  // succeed.
  EXPECT_TRUE(NewFileStoreStorage(path).ok());
}

}  // namespace
}  // namespace tyvo::storage
