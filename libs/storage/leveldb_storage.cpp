/*
 * Implements the LevelDB-backed Storage and its queues. NewLevelDbStorage decides whether the
 * folder may hold a new database, opens it with a block cache and reads every block once, then
 * places the database in a LevelDbShared that the storage and every queue object hold. Each
 * operation takes the shared mutex, returns ClosedStorageError once Close has dropped the buckets,
 * and otherwise hands bucket reads, writes and sequence counters to LevelDbBuckets. Record writes
 * (Enqueue and Put) notify the WriteListeners of their bucket after the storage mutex is released,
 * so watchers of a name see writes made through any object for that name.
 */
#include "libs/storage/leveldb_storage.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <leveldb/cache.h>
#include <leveldb/db.h>

#include "libs/base/text.h"
#include "libs/storage/default_queue_storage.h"
#include "libs/storage/key_layout.h"
#include "libs/storage/leveldb_buckets.h"
#include "libs/storage/leveldb_queue_records.h"

namespace tyvo::storage {
namespace {

// The block cache is owned by LevelDbShared and not by LevelDB, so its lifetime has to be ordered
// against the database's by hand.
constexpr std::size_t kBlockCacheBytes = 5 * 1024 * 1024;
constexpr int kMaxOpenFiles = 100;

// The listeners of record writes, by bucket name. Listeners run under their own mutex, never
// the storage's: a handle dropped (which takes it) has no call left running.
class WriteListeners {
 public:
  // Stores the listener under a fresh id and returns a handle whose pointer is the registry itself
  // but whose deleter only erases that id. The deleter captures `self`, so the registry stays
  // alive as long as any handle does, even after the storage that made it is gone.
  static std::shared_ptr<void> Add(std::shared_ptr<WriteListeners> self, std::string bucket,
                                   std::function<void()> listener) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(self->mu_);
      id = self->next_id_++;
      self->listeners_.emplace(id, Entry{std::move(bucket), std::move(listener)});
    }
    WriteListeners* const listeners = self.get();  // a non-null handle
    return std::shared_ptr<void>(listeners, [self, id](void*) {
      std::lock_guard lock(self->mu_);
      self->listeners_.erase(id);
    });
  }

  // Listeners run in id order, which is the order they were added, and only those registered for
  // exactly this bucket name.
  void Written(std::string_view bucket) {
    std::lock_guard lock(mu_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.bucket == bucket) entry.listener();
    }
  }

 private:
  struct Entry {
    std::string bucket;
    std::function<void()> listener;
  };
  std::mutex mu_;
  // Ids only grow, so erasing a dropped handle's id can never remove a later registration.
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Entry> listeners_;
};

// The database and the one mutex that the storage and all its queues share.
struct LevelDbShared {
  // Guards cache, db and buckets; the listeners have their own mutex.
  std::mutex mu;
  // Declared before db so it is destroyed after it: members go in reverse order, and the database
  // reads through this cache until it is deleted.
  std::unique_ptr<leveldb::Cache> cache;
  std::unique_ptr<leveldb::DB> db;
  std::unique_ptr<LevelDbBuckets> buckets;  // null once closed
  const std::shared_ptr<WriteListeners> listeners = std::make_shared<WriteListeners>();
};

class LevelDbQueue final : public Queue {
 public:
  LevelDbQueue(std::shared_ptr<LevelDbShared> shared, std::string name)
      : shared_(std::move(shared)), name_(std::move(name)) {}

  // Listeners run only when the write succeeded, and only after Append has released the storage
  // mutex.
  Error Enqueue(std::string_view value) override {
    if (Error error = Append(value); !error.ok()) return error;
    shared_->listeners->Written(name_);
    return Error();
  }

  Result<std::optional<std::string>> GetFirst() override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    return shared_->buckets->EndValue(name_, LevelDbBuckets::End::kFirst);
  }

  Result<std::optional<std::string>> GetLast() override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    return shared_->buckets->EndValue(name_, LevelDbBuckets::End::kLast);
  }

  // Takes the newest record, at the same end GetLast reads, not the oldest. An empty bucket
  // returns nullopt and deletes nothing, and the read and the delete share one lock hold.
  Result<std::optional<std::string>> Pop() override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    LevelDbBuckets& buckets = *shared_->buckets;
    // A missing bucket is made first, as RemoveFirst does in the key-layout test, where a
    // never-written queue ends up with an index entry and counter 0.
    if (Error error = buckets.Create(name_); !error.ok()) return error;
    auto value = buckets.EndValue(name_, LevelDbBuckets::End::kLast);
    if (!value.ok() || !*value) return value;
    if (auto deleted = buckets.DeleteEnd(name_, LevelDbBuckets::End::kLast); !deleted.ok()) return deleted.error();
    return value;
  }

  Result<std::optional<QueueRecord>> PeekLastWithId() override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    return PeekLastRecord(*shared_->buckets, name_);
  }

  Error RemoveById(std::uint64_t id) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    LevelDbBuckets& buckets = *shared_->buckets;
    if (Error error = buckets.Create(name_); !error.ok()) return error;
    // Deletes the record whose key is the encoded id, e.g. id 5 removes key EncodeSequence(5);
    // only the error of DeleteKey's result is kept.
    return buckets.DeleteKey(name_, layout::EncodeSequence(id)).error();
  }

  Error RemoveFirst() override { return Remove(LevelDbBuckets::End::kFirst); }
  Error RemoveLast() override { return Remove(LevelDbBuckets::End::kLast); }

  // Sets the counter of the bucket named in the call, not this queue's own. MustExist means it
  // never creates a bucket: a missing one gives a not-found error.
  Error SetSequence(std::string_view bucket, std::uint64_t sequence) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    LevelDbBuckets& buckets = *shared_->buckets;
    if (Error error = buckets.MustExist(bucket); !error.ok()) return error;
    return buckets.WriteSequence(bucket, sequence);
  }

  // Watches this queue's name rather than this object, so Enqueue through another queue object, or
  // Put into the same bucket, also fires it.
  std::shared_ptr<void> WatchWrites(std::function<void()> listener) override {
    return WriteListeners::Add(shared_->listeners, name_, std::move(listener));
  }

 private:
  Error Append(std::string_view value) {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    LevelDbBuckets& buckets = *shared_->buckets;
    if (Error error = buckets.Create(name_); !error.ok()) return error;
    // The counter is written before the item: a crash in between leaves a gap, never a reused
    // sequence number.
    auto sequence = buckets.NextSequence(name_);
    if (!sequence.ok()) return sequence.error();
    // The record key is the encoded sequence, so records of a bucket sort in the order their
    // sequences were handed out.
    return buckets.Write(name_, layout::EncodeSequence(*sequence), value);
  }

  // Same lock and bucket creation as Pop, without the read; the test shows removal from an empty
  // queue succeeds.
  Error Remove(LevelDbBuckets::End end) {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    LevelDbBuckets& buckets = *shared_->buckets;
    if (Error error = buckets.Create(name_); !error.ok()) return error;
    return buckets.DeleteEnd(name_, end).error();
  }

  std::shared_ptr<LevelDbShared> shared_;
  std::string name_;
};

class LevelDbStorage final : public DefaultQueueStorage {
 public:
  // shared_ is declared before queue_, so it is already set when queue_ is built from it; the
  // default queue shares the mutex and listeners with every other queue.
  explicit LevelDbStorage(std::shared_ptr<LevelDbShared> shared)
      : shared_(std::move(shared)), queue_(shared_, std::string(kDefaultQueueName)) {}

  ~LevelDbStorage() override { Close(); }

  // Drops buckets, then the database, then the cache, each used by the one dropped before it.
  // Queue objects still holding shared_ get ClosedStorageError afterwards, and a second Close
  // finds everything null and only returns success.
  Error Close() override {
    std::lock_guard lock(shared_->mu);
    shared_->buckets.reset();
    shared_->db.reset();
    shared_->cache.reset();
    return Error();
  }

  // A missing bucket fails in MustExist before any read; a present bucket without the key gives
  // NotFoundError naming both.
  Result<std::string> Get(std::string_view bucket, std::string_view key) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    LevelDbBuckets& buckets = *shared_->buckets;
    if (Error error = buckets.MustExist(bucket); !error.ok()) return error;
    auto value = buckets.Read(bucket, key);
    if (!value.ok()) return value.error();
    if (!*value) return NotFoundError(bucket, key);
    return std::move(**value);
  }

  // Each call builds a new queue object; all of them reach the same data, lock and listeners
  // through shared_.
  std::shared_ptr<Queue> GetQueue(std::string_view name) override {
    return std::make_shared<LevelDbQueue>(shared_, std::string(name));
  }

  // LevelDB is never a migration source.
  Error Migrate(Storage&) override { return Error(); }

  Error Put(std::string_view bucket, std::string_view key, std::string_view value) override {
    // Checked before the lock and before Create, so a refused key leaves nothing behind, not even
    // its bucket.
    if (layout::IsRefusedKey(key)) return Error("key length is not allowed");
    {
      std::lock_guard lock(shared_->mu);
      if (!shared_->buckets) return ClosedStorageError();
      LevelDbBuckets& buckets = *shared_->buckets;
      if (Error error = buckets.Create(bucket); !error.ok()) return error;
      if (Error error = buckets.Write(bucket, key, value); !error.ok()) return error;
    }
    // The lock block has closed, so listeners run without the storage mutex.
    shared_->listeners->Written(bucket);
    return Error();
  }

  Error Delete(std::string_view bucket, std::string_view key) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    // Unlike Put, this neither creates the bucket nor notifies listeners.
    return shared_->buckets->DeleteKey(bucket, key).error();
  }

  Result<std::vector<std::string>> Keys(std::string_view bucket) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->buckets) return ClosedStorageError();
    return shared_->buckets->KeysOf(bucket);
  }

 protected:
  Queue& default_queue() override { return queue_; }

 private:
  std::shared_ptr<LevelDbShared> shared_;
  LevelDbQueue queue_;
};

// Files LevelDB writes while it makes a new database, before the CURRENT file: a folder holding
// only these is what an interrupted creation left, with no record in it.
bool MadeBeforeCurrent(const std::string& name) {
  // Examples: "MANIFEST-000001" passes, since dropping the 9 characters of "MANIFEST-" leaves
  // "000001"; "000001.dbtmp" passes once the 6 characters of ".dbtmp" are cut; "MANIFEST-" alone
  // or "000003.ldb" does not.
  if (name == "LOCK" || name == "LOG" || name == "LOG.old") return true;
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view view(name);
  if (view.starts_with("MANIFEST-")) return digits(view.substr(9));
  if (view.ends_with(".dbtmp")) return digits(view.substr(0, view.size() - 6));
  return false;
}

// Whether a new database may be made in `folder`: only where no record would be lost. LevelDB
// itself makes one in any folder without a CURRENT file and deletes the table files it does
// not know.
Result<bool> MayCreateIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // true lets LevelDB create, false opens without creating, an error refuses the folder.
  // symlink_status does not follow links, so a link is not a directory here and gets false.
  const fs::file_status status = fs::symlink_status(folder, error);
  if (status.type() == fs::file_type::not_found) return true;
  if (status.type() != fs::file_type::directory) return false;  // LevelDB gives its own error
  // A CURRENT file marks an existing database: it is opened, never created.
  if (fs::exists(fs::path(folder) / "CURRENT", error)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!MadeBeforeCurrent(entry.path().filename().string())) {
      return Error(Format(
          "LevelDB folder %s holds files but no CURRENT file; refusing to create a new database over them", folder));
    }
  }
  // When the folder cannot be listed, the loop sees no entries and `error` is set, so the failure
  // is reported here rather than allowing creation.
  if (error) return Error(Format("LevelDB folder %s: %s", folder, error.message()));
  return true;
}

// Reads every block once with its checksum checked.
Error VerifyEveryBlock(leveldb::DB& db, const std::string& folder) {
  leveldb::ReadOptions options;
  options.verify_checksums = true;
  // The scan leaves the cache empty, so a later read of a block goes back to the file; the test
  // that damages a block after open relies on this.
  options.fill_cache = false;
  std::unique_ptr<leveldb::Iterator> it(db.NewIterator(options));
  // The loop body stays empty: advancing reads each block, and a checksum failure ends Valid() and
  // is left in status().
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
  }
  if (!it->status().ok()) return Error(Format("LevelDB folder %s is damaged: %s", folder, it->status().ToString()));
  return Error();
}

}  // namespace

Result<std::shared_ptr<Storage>> NewLevelDbStorage(std::string_view folder, LevelDbOptions storage_options) {
  const std::string path(folder);
  auto may_create = MayCreateIn(path);
  if (!may_create.ok()) return may_create.error();
  auto shared = std::make_shared<LevelDbShared>();
  shared->cache.reset(leveldb::NewLRUCache(kBlockCacheBytes));
  leveldb::Options options;
  // Creation happens only where MayCreateIn allowed it; paranoid_checks makes LevelDB fail on
  // corruption it detects instead of going on.
  options.create_if_missing = *may_create;
  options.paranoid_checks = true;
  options.block_cache = shared->cache.get();
  options.max_open_files = kMaxOpenFiles;
  // A null env keeps LevelDB's default file access.
  if (storage_options.env) options.env = storage_options.env;
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, path, &db);
  if (!status.ok()) return Error(status.ToString());
  shared->db.reset(db);
  // On failure `shared` is dropped on return, closing the database before the cache by their
  // declaration order.
  if (Error error = VerifyEveryBlock(*db, path); !error.ok()) return error;
  // Buckets are made only after the scan passed, so a storage is never returned over a database
  // that failed it.
  shared->buckets = std::make_unique<LevelDbBuckets>(*db, storage_options.sync_writes);
  return std::shared_ptr<Storage>(std::make_shared<LevelDbStorage>(std::move(shared)));
}

}  // namespace tyvo::storage
