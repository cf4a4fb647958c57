// Queue records by id: the newest record with its key, and deletion of any one record.
#include "libs/storage/leveldb_queue_records.h"

#include "libs/base/text.h"
#include "libs/storage/key_layout.h"

namespace tyvo::storage {

// Answers from the remembered ends once Ends has loaded them, without reading the database again.
Result<std::optional<std::string>> LevelDbBuckets::EndKey(std::string_view bucket, End end) {
  auto ends = Ends(bucket);
  if (!ends.ok()) return ends.error();
  const BucketEnds& known = **ends;
  if (known.empty()) return std::optional<std::string>();
  return std::optional<std::string>(end == End::kFirst ? known.first() : known.last());
}

Result<bool> LevelDbBuckets::DeleteKey(std::string_view bucket, std::string_view key) {
  auto ends = Ends(bucket);
  if (!ends.ok()) return ends.error();
  BucketEnds& known = **ends;
  if (known.empty()) return false;
  // Ends go through DeleteEnd so the remembered neighbours move with them. An inner key is read
  // first, so a missing one returns false rather than issuing a delete.
  if (key == known.first()) return DeleteEnd(bucket, End::kFirst);
  if (key == known.last()) return DeleteEnd(bucket, End::kLast);
  auto value = Read(bucket, key);
  if (!value.ok()) return value.error();
  if (!*value) return false;
  if (Error error = Delete(bucket, key); !error.ok()) return error;
  known.RemovedInner(key);
  return true;
}

Result<std::vector<std::string>> LevelDbBuckets::KeysOf(std::string_view bucket) {
  // Uses plain ReadOptions, so unlike the other reads this scan does not verify checksums. It
  // starts at the bucket plus comma and stops at the first key of another bucket.
  std::unique_ptr<leveldb::Iterator> it(db_.NewIterator(leveldb::ReadOptions()));
  std::vector<std::string> keys;
  for (it->Seek(layout::RecordKey(bucket, "")); it->Valid(); it->Next()) {
    const auto key = layout::KeyInBucket(std::string_view(it->key().data(), it->key().size()), bucket);
    if (!key) break;
    keys.emplace_back(*key);
  }
  if (!it->status().ok()) return Error(it->status().ToString());
  return keys;
}

Result<std::optional<QueueRecord>> PeekLastRecord(LevelDbBuckets& buckets, std::string_view bucket) {
  auto value = buckets.EndValue(bucket, LevelDbBuckets::End::kLast);
  if (!value.ok()) return value.error();
  if (!*value) return std::optional<QueueRecord>();
  // EndValue has just brought the remembered ends in step with the database.
  auto key = buckets.EndKey(bucket, LevelDbBuckets::End::kLast);
  if (!key.ok()) return key.error();
  // A missing key, or one that is not 8 bytes, gives no id and is reported with the queue name.
  const auto id = *key ? layout::DecodeSequence(**key) : std::nullopt;
  if (!id) return Error(Format("queue %s: record key is not a sequence number", bucket));
  return std::optional<QueueRecord>(QueueRecord{.id = *id, .value = std::move(**value)});
}

}  // namespace tyvo::storage
