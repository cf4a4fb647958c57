// Buckets over an open LevelDB database: index entries, records, and the two ends of each
// bucket. Not thread-safe: the storage calls it under its one mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <leveldb/db.h>

#include "libs/base/error.h"
#include "libs/storage/bucket_ends.h"

namespace tyvo::storage {

class LevelDbBuckets {
 public:
  // With `sync_records`, record writes reach the disk before they return (counter writes do
  // not need to: the record written after them carries them along in the same log).
  LevelDbBuckets(leveldb::DB& db, bool sync_records) : db_(db), sync_records_(sync_records) {}

  // The bucket's counter; nullopt when the bucket does not exist; "out of range" when its
  // index entry is not 8 bytes.
  Result<std::optional<std::uint64_t>> ReadSequence(std::string_view bucket);
  Error WriteSequence(std::string_view bucket, std::uint64_t sequence);
  // Writes the index entry (counter 0) when the bucket has none.
  Error Create(std::string_view bucket);
  // The number after both the counter (which must exist) and the newest stored sequence key,
  // written as the new counter: a counter left behind by a crash or set too low never lets a
  // new record sort ahead of a stored one.
  Result<std::uint64_t> NextSequence(std::string_view bucket);

  Result<std::optional<std::string>> Read(std::string_view bucket, std::string_view key);
  Error Write(std::string_view bucket, std::string_view key, std::string_view value);

  enum class End { kFirst, kLast };
  // The value at one end; nullopt when the bucket has no records.
  Result<std::optional<std::string>> EndValue(std::string_view bucket, End end);
  // Deletes the record at one end; false when the bucket has none.
  Result<bool> DeleteEnd(std::string_view bucket, End end);

  // The key at one end; nullopt when the bucket has no records.
  Result<std::optional<std::string>> EndKey(std::string_view bucket, End end);
  // Deletes the record under `key` wherever it is; false when there is none.
  Result<bool> DeleteKey(std::string_view bucket, std::string_view key);

  // Every key of the bucket's records in bytewise order.
  Result<std::vector<std::string>> KeysOf(std::string_view bucket);

  // NotFoundError (bucket, empty key) when the bucket has no index entry.
  Error MustExist(std::string_view bucket);

 private:
  struct Memory {
    std::optional<std::uint64_t> sequence;  // the index entry's counter, once read or written
    BucketEnds ends;
  };

  Memory& MemoryOf(std::string_view bucket);
  // The ends of `bucket`, walking the database the first time.
  Result<BucketEnds*> Ends(std::string_view bucket);
  Result<std::optional<std::string>> WalkFirst(std::string_view bucket);
  Result<std::optional<std::string>> WalkLast(std::string_view bucket);
  struct KeyRead {
    std::optional<std::string> value;      // nullopt: `key` is not live (memory out of step)
    std::optional<std::string> neighbour;  // the live key next to it in the bucket
  };
  // Reads the record at `key` and, in the same iterator pass, the live key right after it
  // (forward) or right before it.
  Result<KeyRead> ReadWithNeighbour(std::string_view bucket, std::string_view key, bool forward);
  Error Delete(std::string_view bucket, std::string_view key);
  Error WriteEntry(std::string_view bucket, std::string_view key, std::string_view value, bool sync);
  // After a write or delete of a record of the index bucket, the counter it holds is unknown.
  void IndexTouched(std::string_view bucket, std::string_view key);

  leveldb::DB& db_;
  const bool sync_records_;
  std::map<std::string, Memory, std::less<>> memory_;
};

}  // namespace tyvo::storage
