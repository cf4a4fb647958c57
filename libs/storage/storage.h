// Storage and Queue: byte records in named buckets and persistent FIFO queues.
//
// Two back-ends implement them: LevelDB (the agent's storage) and a single-file store on
// SQLite (the installation service's store, and the source of the agent's one-time migration).
// Values and record keys are bytes held in std::string.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"
#include "libs/base/error_kinds.h"

namespace tyvo::storage {

// The error kind of a missing bucket or key is kNotFoundKind (libs/base/error_kinds.h); test
// with IsNotFound.
// "node %s: key %s not found": the bucket (node) or the key is missing.
Error NotFoundError(std::string_view node, std::string_view key);
bool IsNotFound(const Error& error);

// What a storage or one of its queues answers once the storage is closed.
inline Error ClosedStorageError() { return Error("storage is closed"); }

// One queue record with the sequence number it is stored under.
struct QueueRecord {
  std::uint64_t id = 0;
  std::string value;
};

// A queue of byte records in arrival order. Reading an empty or never-used queue gives no
// value and no error.
class Queue {
 public:
  virtual ~Queue() = default;

  // Appends under the queue's next sequence number.
  virtual Error Enqueue(std::string_view value) = 0;
  // The oldest record, left in place.
  virtual Result<std::optional<std::string>> GetFirst() = 0;
  // The newest record, left in place.
  virtual Result<std::optional<std::string>> GetLast() = 0;
  // Removes and returns the newest record. When the removal fails the error is returned and
  // the record stays in the queue.
  virtual Result<std::optional<std::string>> Pop() = 0;
  virtual Error RemoveFirst() = 0;
  virtual Error RemoveLast() = 0;
  // The newest record with its id, left in place: a reader that removes it later by id
  // cannot remove another record appended meanwhile.
  // Both back-ends keep ids; a queue of another kind says it does not.
  virtual Result<std::optional<QueueRecord>> PeekLastWithId() { return Error("queue keeps no record ids"); }
  // Removes the record stored under `id`; none there is no error.
  virtual Error RemoveById(std::uint64_t) { return Error("queue keeps no record ids"); }
  // Sets the sequence counter of the named bucket (not necessarily this queue's).
  virtual Error SetSequence(std::string_view bucket, std::uint64_t sequence) = 0;
  // Calls `listener` after each record written to this queue through any object of the same
  // store, until the returned handle is dropped; once dropped, no call is running or follows.
  // The listener must not use the store. A queue that cannot see every write (another process
  // may write to it) gives null: its reader has to look for records itself.
  virtual std::shared_ptr<void> WatchWrites(std::function<void()>) { return nullptr; }
};

// Buckets of records plus a default queue named "queue".
class Storage : public Queue {
 public:
  virtual Error Close() = 0;
  virtual Result<bool> Exists(std::string_view bucket, std::string_view key) = 0;
  virtual Result<std::string> Get(std::string_view bucket, std::string_view key) = 0;
  // A queue over the same store; it is created on its first write.
  virtual std::shared_ptr<Queue> GetQueue(std::string_view name) = 0;
  // Copies every bucket into `target` (see each back-end).
  virtual Error Migrate(Storage& target) = 0;
  virtual Error Put(std::string_view bucket, std::string_view key, std::string_view value) = 0;
  // Removes the record under `key`; a missing bucket or key is no error.
  virtual Error Delete(std::string_view, std::string_view) { return Error("storage cannot delete records"); }
  // The keys of the bucket's records in bytewise order; a missing bucket has none.
  virtual Result<std::vector<std::string>> Keys(std::string_view) { return Error("storage cannot list keys"); }
};

inline constexpr std::string_view kDefaultQueueName = "queue";

}  // namespace tyvo::storage
