// Behaviour both back-ends share: queues, buckets and their errors.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/storage/file_store.h"
#include "libs/storage/key_layout.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::storage {
namespace {

using tyvo::testing::TempFolder;

// A backend is a name, used in test names, and an opener that creates its store inside the
// fixture's temporary folder.
struct Backend {
  std::string name;
  std::function<Result<std::shared_ptr<Storage>>(const TempFolder&)> open;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

// Suffixes each instantiated test name with the backend, for example ".../LevelDb".
std::string PrintBackend(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

class StorageContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    auto opened = GetParam().open(dir_);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    storage_ = *opened;
  }
  // The store is closed and released before the same path is opened again, so only what is on disk
  // survives. Callers must fetch their queues again afterwards.
  void Reopen() {
    storage_->Close();
    storage_.reset();
    SetUp();
  }

  std::optional<std::string> First(Queue& q) { return Value(q.GetFirst()); }
  std::optional<std::string> Last(Queue& q) { return Value(q.GetLast()); }
  std::optional<std::string> Pop(Queue& q) { return Value(q.Pop()); }
  // An error becomes a failed expectation plus nullopt, so callers can compare values directly.
  static std::optional<std::string> Value(Result<std::optional<std::string>> r) {
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : std::nullopt;
  }

  TempFolder dir_;
  std::shared_ptr<Storage> storage_;
};

TEST_P(StorageContractTest, QueueServesOldestFirstAndPopsNewest) {
  auto q = storage_->GetQueue("q");
  for (const char* v : {"a", "b", "c"}) ASSERT_TRUE(q->Enqueue(v).ok());
  EXPECT_EQ(First(*q), "a");
  EXPECT_EQ(Last(*q), "c");
  ASSERT_TRUE(q->RemoveFirst().ok());
  EXPECT_EQ(First(*q), "b");
  EXPECT_EQ(Pop(*q), "c");
  EXPECT_EQ(First(*q), "b");
  EXPECT_EQ(Last(*q), "b");
  ASSERT_TRUE(q->RemoveLast().ok());
  EXPECT_EQ(First(*q), std::nullopt);
  EXPECT_EQ(Pop(*q), std::nullopt);
}

// A queue never written to reads empty, and removing from it is no error.
TEST_P(StorageContractTest, NeverUsedQueueReadsEmptyWithoutError) {
  auto q = storage_->GetQueue("never");
  EXPECT_EQ(First(*q), std::nullopt);
  EXPECT_EQ(Last(*q), std::nullopt);
  EXPECT_EQ(Pop(*q), std::nullopt);
  EXPECT_TRUE(q->RemoveFirst().ok());
  EXPECT_TRUE(q->RemoveLast().ok());
  EXPECT_EQ(First(*q), std::nullopt);
}

TEST_P(StorageContractTest, OrderHoldsPastOneByteSequencesAndAcrossReopen) {
  auto q = storage_->GetQueue("long");
  for (int i = 1; i <= 300; ++i) ASSERT_TRUE(q->Enqueue(std::to_string(i)).ok());
  Reopen();
  q = storage_->GetQueue("long");
  for (int i = 1; i <= 254; ++i) ASSERT_TRUE(q->RemoveFirst().ok());
  // Items 255, 256 and 257 straddle the first carry into the second byte.
  EXPECT_EQ(First(*q), "255");
  ASSERT_TRUE(q->RemoveFirst().ok());
  EXPECT_EQ(First(*q), "256");
  ASSERT_TRUE(q->RemoveFirst().ok());
  EXPECT_EQ(First(*q), "257");
  // Pop takes the newest item (300); the next Enqueue (301) still lands at the newest end.
  EXPECT_EQ(Pop(*q), "300");
  ASSERT_TRUE(q->Enqueue("301").ok());
  EXPECT_EQ(Last(*q), "301");
}

// Storage's own Enqueue and Pop act on the queue named "queue".
TEST_P(StorageContractTest, DefaultQueueIsNamedQueue) {
  ASSERT_TRUE(storage_->Enqueue("x").ok());
  EXPECT_EQ(First(*storage_->GetQueue("queue")), "x");
  EXPECT_EQ(Pop(*storage_), "x");
}

// With keys laid out as "<bucket>,<key>", "a+b" sorts just before "a," and "a-" just after it ('+'
// < ',' < '-'), so a scan of "a" must stop exactly at its own prefix.
TEST_P(StorageContractTest, QueuesAndBucketsWithSharedPrefixesStayApart) {
  for (const char* name : {"a", "a+b", "ab", "a-"}) {
    ASSERT_TRUE(storage_->Put(name, "k", std::string("in ") + name).ok());
  }
  auto a = storage_->GetQueue("a");
  // "a" holds only its record "k"; its neighbours never leak in.
  EXPECT_EQ(First(*a), "in a");
  EXPECT_EQ(Last(*a), "in a");
  ASSERT_TRUE(a->RemoveFirst().ok());
  EXPECT_EQ(First(*a), std::nullopt);
  EXPECT_EQ(Last(*a), std::nullopt);
  EXPECT_EQ(Pop(*a), std::nullopt);
  EXPECT_EQ(*storage_->Get("a+b", "k"), "in a+b");
  EXPECT_EQ(*storage_->Get("ab", "k"), "in ab");
}

TEST_P(StorageContractTest, PutGetExistsAndNotFound) {
  // Values may contain NUL bytes (here 3 bytes long), and keys may be empty.
  ASSERT_TRUE(storage_->Put("b", "k", std::string("v\0w", 3)).ok());
  ASSERT_TRUE(storage_->Put("b", "", "empty key").ok());
  EXPECT_EQ(*storage_->Get("b", "k"), std::string("v\0w", 3));
  EXPECT_EQ(*storage_->Get("b", ""), "empty key");
  ASSERT_TRUE(storage_->Put("b", "k", "replaced").ok());
  EXPECT_EQ(*storage_->Get("b", "k"), "replaced");
  EXPECT_TRUE(*storage_->Exists("b", "k"));

  auto missing_key = storage_->Get("b", "nope");
  ASSERT_FALSE(missing_key.ok());
  EXPECT_TRUE(IsNotFound(missing_key.error()));
  EXPECT_EQ(missing_key.error().message(), "node b: key nope not found");
  auto exists = storage_->Exists("b", "nope");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
  // Exists answers false, not an error, for a missing key and for a missing bucket alike.
  exists = storage_->Exists("nobucket", "k");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
}

TEST_P(StorageContractTest, KeysAreListedAndDeletedPerBucket) {
  for (const char* key : {"s.2", "s.1", "state"}) ASSERT_TRUE(storage_->Put("p", key, key).ok());
  ASSERT_TRUE(storage_->Put("p+", "other", "x").ok());
  ASSERT_TRUE(storage_->GetQueue("p")->Enqueue("queued").ok()) << "a queue over the same bucket";
  auto keys = storage_->Keys("p");
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  ASSERT_EQ(keys->size(), 4u);
  // The queue's record takes the first of the four places. The other keys follow in byte order:
  // "s.1" < "s.2" < "state".
  EXPECT_EQ(std::vector<std::string>(keys->begin() + 1, keys->end()),
            (std::vector<std::string>{"s.1", "s.2", "state"}));

  ASSERT_TRUE(storage_->Delete("p", "s.1").ok());
  ASSERT_TRUE(storage_->Delete("p", "s.1").ok()) << "a missing key is no error";
  ASSERT_TRUE(storage_->Delete("nobucket", "k").ok());
  EXPECT_FALSE(*storage_->Exists("p", "s.1"));
  Reopen();
  // Three keys remain: four, minus "s.1".
  EXPECT_EQ(storage_->Keys("p")->size(), 3u);
  EXPECT_EQ(*storage_->Keys("nobucket"), std::vector<std::string>{});
  EXPECT_EQ(*storage_->Get("p+", "other"), "x");
}

TEST_P(StorageContractTest, ClosedStorageAnswersWithAnError) {
  auto q = storage_->GetQueue("q");
  ASSERT_TRUE(storage_->Close().ok());
  // A queue obtained before Close fails too, and closing a second time succeeds.
  EXPECT_FALSE(q->Enqueue("x").ok());
  EXPECT_FALSE(storage_->Put("b", "k", "v").ok());
  EXPECT_FALSE(storage_->Get("b", "k").ok());
  EXPECT_TRUE(storage_->Close().ok());
}

// A reader takes the newest record by id and removes exactly that one later, whatever was
// appended or removed in between; the remembered ends stay right for every other operation.
TEST_P(StorageContractTest, NewestRecordIsRemovedByItsIdOnly) {
  auto q = storage_->GetQueue("q");
  auto empty = q->PeekLastWithId();
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  // Removing an id that is not present is no error.
  EXPECT_TRUE(q->RemoveById(7).ok());

  for (const char* v : {"a", "b", "c"}) ASSERT_TRUE(q->Enqueue(v).ok());
  auto c = q->PeekLastWithId();
  ASSERT_TRUE(c.ok() && c->has_value());
  EXPECT_EQ((*c)->value, "c");
  ASSERT_TRUE(q->Enqueue("d").ok());  // appended while "c" is being published
  ASSERT_TRUE(q->RemoveById((*c)->id).ok());
  EXPECT_EQ(Last(*q), "d");
  EXPECT_EQ(First(*q), "a");
  EXPECT_TRUE(q->RemoveById((*c)->id).ok());  // already gone: nothing else goes

  // An inner record ("b") between the ends, then the oldest and the newest.
  auto d = q->PeekLastWithId();
  ASSERT_TRUE(d.ok() && d->has_value());
  // With a, b, c, d enqueued at consecutive ids, d's id minus 2 is b's.
  ASSERT_TRUE(q->RemoveById((*d)->id - 2).ok());
  EXPECT_EQ(Pop(*q), "d");
  EXPECT_EQ(Pop(*q), "a");
  EXPECT_EQ(Pop(*q), std::nullopt);

  ASSERT_TRUE(q->Enqueue("e").ok());
  Reopen();
  q = storage_->GetQueue("q");
  auto e = q->PeekLastWithId();
  ASSERT_TRUE(e.ok() && e->has_value());
  EXPECT_EQ((*e)->value, "e");
  // Ids keep growing across a reopen, even after the queue had been emptied.
  EXPECT_GT((*e)->id, (*d)->id);
  ASSERT_TRUE(q->RemoveById((*e)->id).ok());
  EXPECT_EQ(First(*q), std::nullopt);
}

// Every TEST_P runs once per backend, each in its own temporary folder.
INSTANTIATE_TEST_SUITE_P(
    Backends, StorageContractTest,
    ::testing::Values(Backend{"LevelDb", [](const TempFolder& dir) { return NewLevelDbStorage(dir / "db"); }},
                      Backend{"FileStore",
                              [](const TempFolder& dir) { return NewFileStoreStorage(dir / "store.db"); }}),
    PrintBackend);

}  // namespace
}  // namespace tyvo::storage
