/*
 * Implements Storage on one SQLite connection shared, behind one mutex, by the storage and every
 * queue it hands out. Each public call locks the mutex, fails with ClosedStorageError once Close
 * has dropped the connection, and does its reads or writes in one transaction from the
 * file_store_tables helpers. Queues keep their records in a bucket of their own name, keyed by the
 * encoded bucket sequence, so an id is the sequence a record was written under. Migrate copies
 * this store into another Storage in batches, deleting each copied batch here.
 */
#include "libs/storage/file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/base/text.h"
#include "libs/storage/default_queue_storage.h"
#include "libs/storage/file_store_tables.h"
#include "libs/storage/key_layout.h"
#include "libs/storage/sqlite_db.h"

namespace tyvo::storage {
namespace {

using sqlite::Connection;
using sqlite::Transaction;
using namespace file_store_tables;

// The storage and all its queues hold this, so Close reaches every queue made by GetQueue.
struct FileStoreShared {
  std::mutex mu;
  std::unique_ptr<Connection> db;  // null once closed
};

class FileStoreQueue final : public Queue {
 public:
  FileStoreQueue(std::shared_ptr<FileStoreShared> shared, std::string name)
      : shared_(std::move(shared)), name_(std::move(name)) {}

  Error Enqueue(std::string_view value) override {
    // Creating the bucket, advancing its counter and writing the record share one transaction, so
    // they commit together.
    return Write([&](Connection& db) -> Error {
      if (Error error = CreateBucket(db, name_); !error.ok()) return error;
      auto sequence = NextSequence(db, name_);
      if (!sequence.ok()) return sequence.error();
      return WriteRecord(db, name_, layout::EncodeSequence(*sequence), value);
    });
  }

  Result<std::optional<std::string>> GetFirst() override { return Peek(true); }
  Result<std::optional<std::string>> GetLast() override { return Peek(false); }

  Result<std::optional<std::string>> Pop() override {
    std::optional<std::string> value;
    // Pop takes the last record by key; an empty bucket gives nullopt and no error.
    Error error = Write([&](Connection& db) -> Error {
      auto record = RemoveEnd(db, false);
      if (!record.ok()) return record.error();
      if (*record) value = std::move((*record)->value);
      return Error();
    });
    if (!error.ok()) return error;
    return value;
  }

  Error RemoveFirst() override {
    // Only the error part of RemoveEnd's result is kept; an empty bucket removes nothing.
    return Write([&](Connection& db) { return RemoveEnd(db, true).error(); });
  }
  Error RemoveLast() override {
    return Write([&](Connection& db) { return RemoveEnd(db, false).error(); });
  }

  Result<std::optional<QueueRecord>> PeekLastWithId() override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Transaction tx(*shared_->db, false);
    if (!tx.begin_error().ok()) return tx.begin_error();
    return LastQueueRecord(*shared_->db, name_);
  }

  Error RemoveById(std::uint64_t id) override {
    // The id is encoded the way Enqueue encoded the sequence, so it names that record's key.
    return Write([&](Connection& db) { return DeleteRecord(db, name_, layout::EncodeSequence(id)); });
  }

  // The store keeps its own counters.
  Error SetSequence(std::string_view, std::uint64_t) override { return Error(); }

 private:
  // Runs `body` in one write transaction under the storage's mutex.
  template <typename Body>
  Error Write(Body&& body) {
    // The mutex is locked before the null check because Close resets the connection under the same
    // lock.
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Transaction tx(*shared_->db, true);
    if (!tx.begin_error().ok()) return tx.begin_error();
    // A failing body returns before Commit is reached.
    if (Error error = body(*shared_->db); !error.ok()) return error;
    return tx.Commit();
  }

  // Reads the first or last record and deletes it by key inside the caller's transaction; with no
  // record it returns nullopt and deletes nothing.
  Result<std::optional<Record>> RemoveEnd(Connection& db, bool first) {
    if (Error error = CreateBucket(db, name_); !error.ok()) return error;
    auto record = EndRecord(db, name_, first);
    if (!record.ok() || !*record) return record;
    if (Error error = DeleteRecord(db, name_, (*record)->key); !error.ok()) return error;
    return record;
  }

  Result<std::optional<std::string>> Peek(bool first) {
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Transaction tx(*shared_->db, false);
    if (!tx.begin_error().ok()) return tx.begin_error();
    auto record = EndRecord(*shared_->db, name_, first);
    if (!record.ok()) return record.error();
    if (!*record) return std::optional<std::string>();
    return std::optional<std::string>(std::move((*record)->value));
  }

  std::shared_ptr<FileStoreShared> shared_;
  std::string name_;
};

class FileStoreStorage final : public DefaultQueueStorage {
 public:
  // The default queue shares the same connection and mutex as this storage.
  explicit FileStoreStorage(std::shared_ptr<FileStoreShared> shared)
      : shared_(std::move(shared)), queue_(shared_, std::string(kDefaultQueueName)) {}

  ~FileStoreStorage() override { Close(); }

  // Resetting an already closed connection again does nothing, so Close can run twice, as it does
  // from the destructor.
  Error Close() override {
    std::lock_guard lock(shared_->mu);
    shared_->db.reset();
    return Error();
  }

  Result<std::string> Get(std::string_view bucket, std::string_view key) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Transaction tx(*shared_->db, false);
    if (!tx.begin_error().ok()) return tx.begin_error();
    auto value = ReadRecord(*shared_->db, bucket, key);
    if (!value.ok()) return value.error();
    // A missing key gives NotFoundError, which Exists reports as false.
    if (!*value) return NotFoundError(bucket, key);
    return std::move(**value);
  }

  std::shared_ptr<Queue> GetQueue(std::string_view name) override {
    // Each call makes a new queue object; no bucket exists until the first write to it.
    return std::make_shared<FileStoreQueue>(shared_, std::string(name));
  }

  // Moves every bucket, in name order, key by key in key order, into `target`: a batch of
  // records is put there, then deleted here, so a migration cut short resumes where it stopped
  // and copies nothing twice. Each target bucket then gets the counter plus one. A failing put
  // ends that bucket's move and leaves the rest here; the first such error is returned once
  // every bucket has been tried.
  Error Migrate(Storage& target) override {
    // The mutex stays held while target.Put runs, so the target must not be this same storage.
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Connection& db = *shared_->db;
    std::vector<std::pair<std::string, std::uint64_t>> buckets;
    {
      Transaction tx(db, false);
      if (!tx.begin_error().ok()) return tx.begin_error();
      if (Error error = ForEachBucket(
              db, [&](std::string name, std::uint64_t sequence) { buckets.emplace_back(std::move(name), sequence); });
          !error.ok()) {
        return error;
      }
    }
    Error first_error;
    for (const auto& [name, sequence] : buckets) {
      Error error = MoveBucket(db, name, target);
      if (!error.ok() && first_error.ok()) first_error = error;
      (void)target.GetQueue(name)->SetSequence(name, sequence + 1);
    }
    return first_error;
  }

  Error Put(std::string_view bucket, std::string_view key, std::string_view value) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Connection& db = *shared_->db;
    Transaction tx(db, true);
    if (!tx.begin_error().ok()) return tx.begin_error();
    if (Error error = CreateBucket(db, bucket); !error.ok()) return error;
    if (Error error = WriteRecord(db, bucket, key, value); !error.ok()) return error;
    return tx.Commit();
  }

  Error Delete(std::string_view bucket, std::string_view key) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Transaction tx(*shared_->db, true);
    if (!tx.begin_error().ok()) return tx.begin_error();
    if (Error error = DeleteRecord(*shared_->db, bucket, key); !error.ok()) return error;
    return tx.Commit();
  }

  // All pages are read in one transaction, each starting after the last key already taken; 600
  // keys come as 256, 256 and 88, then an empty page ends the loop.
  Result<std::vector<std::string>> Keys(std::string_view bucket) override {
    std::lock_guard lock(shared_->mu);
    if (!shared_->db) return ClosedStorageError();
    Transaction tx(*shared_->db, false);
    if (!tx.begin_error().ok()) return tx.begin_error();
    std::vector<std::string> keys;
    std::optional<std::string> after;
    for (;;) {
      Result<std::vector<Record>> batch = RecordsAfter(*shared_->db, bucket, after, kMoveBatch);
      if (!batch.ok()) return batch.error();
      if (batch->empty()) return keys;
      for (Record& record : *batch) keys.push_back(std::move(record.key));
      after = keys.back();
    }
  }

 protected:
  Queue& default_queue() override { return queue_; }

 private:
  static constexpr int kMoveBatch = 256;

  // Example: if the 100th put of a 256-record batch fails, the 99 copied records are deleted here,
  // the put error is returned and the other 157 stay.
  static Error MoveBucket(Connection& db, const std::string& bucket, Storage& target) {
    std::optional<std::string> after;
    for (;;) {
      Result<std::vector<Record>> batch = ReadBatch(db, bucket, after);
      if (!batch.ok()) return batch.error();
      if (batch->empty()) return Error();
      std::size_t copied = 0;
      Error put_error;
      for (const Record& record : *batch) {
        put_error = target.Put(bucket, record.key, record.value);
        if (!put_error.ok()) break;
        ++copied;
      }
      if (Error error = DeleteFirst(db, bucket, *batch, copied); !error.ok()) return error;
      if (!put_error.ok()) return put_error;
      // The cursor skips the deleted keys; after a full batch, every record of it is gone.
      after = batch->back().key;
    }
  }

  static Result<std::vector<Record>> ReadBatch(Connection& db, const std::string& bucket,
                                               const std::optional<std::string>& after) {
    // The read transaction ends on return, so the puts to the target run outside any transaction
    // here.
    Transaction tx(db, false);
    if (!tx.begin_error().ok()) return tx.begin_error();
    return RecordsAfter(db, bucket, after, kMoveBatch);
  }

  // Deletes the first `count` records of `batch` in one write transaction.
  static Error DeleteFirst(Connection& db, const std::string& bucket, const std::vector<Record>& batch,
                           std::size_t count) {
    if (count == 0) return Error();
    Transaction tx(db, true);
    if (!tx.begin_error().ok()) return tx.begin_error();
    for (std::size_t i = 0; i < count; ++i) {
      if (Error error = DeleteRecord(db, bucket, batch[i].key); !error.ok()) return error;
    }
    return tx.Commit();
  }

  std::shared_ptr<FileStoreShared> shared_;
  FileStoreQueue queue_;
};

}  // namespace

Result<std::shared_ptr<Storage>> NewFileStoreStorage(std::string_view path, FileStoreOptions options) {
  const std::string file(path);
  // The file is created here so that it gets the 0600 bits; O_NOFOLLOW makes a symbolic link fail,
  // and the descriptor is only used for that.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(Format("open %s: %s", file, std::strerror(errno)));
  ::close(fd);
  auto connection = Connection::Open(file, options.lock_wait);
  if (!connection.ok()) return Error(Format("open %s: %s", file, connection.error().message()));
  // Every error is prefixed with "open" and the path.
  if (Error error = InitSchema(**connection); !error.ok()) return Error(Format("open %s: %s", file, error.message()));
  auto shared = std::make_shared<FileStoreShared>();
  shared->db = std::move(*connection);
  return std::shared_ptr<Storage>(std::make_shared<FileStoreStorage>(std::move(shared)));
}

}  // namespace tyvo::storage
