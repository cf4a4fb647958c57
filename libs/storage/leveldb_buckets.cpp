/*
 * Stores buckets in one LevelDB key space through the layout helpers. For each bucket it remembers
 * the counter and the keys at both ends, so reads and pops at an end need not walk the database
 * each time. Ends walks the ends once; WriteEntry then keeps them in step through Inserted, and
 * DeleteEnd and DeleteKey through the Removed calls. A failed write or delete forgets the ends, so
 * the next call walks again. Counters are cached by ReadSequence and WriteSequence and dropped by
 * IndexTouched when the index bucket itself is written.
 */
#include "libs/storage/leveldb_buckets.h"

#include <utility>

#include "libs/storage/key_layout.h"
#include "libs/storage/storage.h"

namespace tyvo::storage {
namespace {

Error FromStatus(const leveldb::Status& status) { return Error(status.ToString()); }

// Every read checks the block checksums: a damaged record is an error, never wrong bytes.
leveldb::ReadOptions VerifiedRead() {
  leveldb::ReadOptions options;
  options.verify_checksums = true;
  return options;
}

std::unique_ptr<leveldb::Iterator> NewIterator(leveldb::DB& db) {
  return std::unique_ptr<leveldb::Iterator>(db.NewIterator(VerifiedRead()));
}

// The record key under the iterator when it belongs to `bucket`.
Result<std::optional<std::string>> KeyAt(const leveldb::Iterator& it, std::string_view bucket) {
  if (!it.status().ok()) return FromStatus(it.status());
  if (!it.Valid()) return std::optional<std::string>();
  const auto key = layout::KeyInBucket(std::string_view(it.key().data(), it.key().size()), bucket);
  // A key from another bucket means the iterator has left this bucket, which callers treat as no
  // key.
  if (!key) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*key));
}

}  // namespace

LevelDbBuckets::Memory& LevelDbBuckets::MemoryOf(std::string_view bucket) {
  auto it = memory_.find(bucket);
  // The std::less<> comparator lets a string_view find an entry without building a string. A miss
  // adds an empty entry, so every bucket name asked about stays in memory_.
  if (it == memory_.end()) it = memory_.try_emplace(std::string(bucket)).first;
  return it->second;
}

void LevelDbBuckets::IndexTouched(std::string_view bucket, std::string_view key) {
  if (bucket != layout::kIndexBucket) return;
  // In the index bucket the record key is a bucket name, so a direct write there drops that
  // bucket's cached counter.
  if (auto it = memory_.find(key); it != memory_.end()) it->second.sequence.reset();
}

Result<std::optional<std::uint64_t>> LevelDbBuckets::ReadSequence(std::string_view bucket) {
  Memory& memory = MemoryOf(bucket);
  // Only a known counter is cached; for a missing bucket the database is read again on each call.
  if (memory.sequence) return memory.sequence;
  auto entry = Read(layout::kIndexBucket, bucket);
  if (!entry.ok()) return entry.error();
  if (!*entry) return std::optional<std::uint64_t>();
  const auto sequence = layout::DecodeSequence(**entry);
  // An entry that is not 8 bytes is an error, not a missing bucket.
  if (!sequence) return Error("out of range");
  memory.sequence = sequence;
  return sequence;
}

Error LevelDbBuckets::WriteSequence(std::string_view bucket, std::uint64_t sequence) {
  if (Error error = WriteEntry(layout::kIndexBucket, bucket, layout::EncodeSequence(sequence), false); !error.ok()) {
    return error;
  }
  // Must come after WriteEntry, whose IndexTouched call has just cleared this bucket's counter.
  MemoryOf(bucket).sequence = sequence;
  return Error();
}

Error LevelDbBuckets::Create(std::string_view bucket) {
  if (MemoryOf(bucket).sequence) return Error();
  // A damaged index entry still means the bucket exists.
  auto entry = Read(layout::kIndexBucket, bucket);
  if (!entry.ok()) return entry.error();
  if (*entry) return Error();
  return WriteSequence(bucket, 0);
}

Result<std::uint64_t> LevelDbBuckets::NextSequence(std::string_view bucket) {
  auto current = ReadSequence(bucket);
  if (!current.ok()) return current.error();
  if (!*current) return NotFoundError(bucket, "");
  std::uint64_t last = **current;
  auto ends = Ends(bucket);
  if (!ends.ok()) return ends.error();
  // If stored keys run past the counter, the newest key wins: a counter of 2 with a last key
  // encoding 5 gives 6. A last key that is not 8 bytes decodes to nullopt and is ignored, leaving
  // the counter alone.
  if (!(*ends)->empty()) {
    if (const auto newest = layout::DecodeSequence((*ends)->last()); newest && *newest > last) last = *newest;
  }
  const std::uint64_t next = last + 1;
  if (Error error = WriteSequence(bucket, next); !error.ok()) return error;
  return next;
}

Result<std::optional<std::string>> LevelDbBuckets::Read(std::string_view bucket, std::string_view key) {
  std::string value;
  const leveldb::Status status = db_.Get(VerifiedRead(), layout::RecordKey(bucket, key), &value);
  // NotFound is the one non-ok status that means an empty optional rather than an error.
  if (status.IsNotFound()) return std::optional<std::string>();
  if (!status.ok()) return FromStatus(status);
  return std::optional<std::string>(std::move(value));
}

Error LevelDbBuckets::Write(std::string_view bucket, std::string_view key, std::string_view value) {
  return WriteEntry(bucket, key, value, sync_records_);
}

Error LevelDbBuckets::WriteEntry(std::string_view bucket, std::string_view key, std::string_view value, bool sync) {
  leveldb::WriteOptions options;
  options.sync = sync;
  const leveldb::Status status =
      db_.Put(options, layout::RecordKey(bucket, key), leveldb::Slice(value.data(), value.size()));
  // Runs before the status check, so the cached counter is dropped whether or not the put
  // succeeded.
  IndexTouched(bucket, key);
  if (!status.ok()) {
    // After a failed put the remembered ends may not match the database, so they are dropped and
    // walked again on next use.
    MemoryOf(bucket).ends.Forget();
    return FromStatus(status);
  }
  // Tells the remembered ends about the new key, so a later EndValue need not walk the bucket.
  MemoryOf(bucket).ends.Inserted(key);
  return Error();
}

Error LevelDbBuckets::Delete(std::string_view bucket, std::string_view key) {
  // Uses default write options, so deletes are not synced even with sync_records_. On success the
  // ends are left unchanged here; DeleteEnd and DeleteKey update them afterwards.
  const leveldb::Status status = db_.Delete(leveldb::WriteOptions(), layout::RecordKey(bucket, key));
  IndexTouched(bucket, key);
  if (!status.ok()) {
    MemoryOf(bucket).ends.Forget();
    return FromStatus(status);
  }
  return Error();
}

Result<std::optional<std::string>> LevelDbBuckets::WalkFirst(std::string_view bucket) {
  auto it = NewIterator(db_);
  // Seek to name + "," so that bucket "a" never starts inside bucket "a+b".
  it->Seek(layout::RecordKey(bucket, ""));
  return KeyAt(*it, bucket);
}

Result<std::optional<std::string>> LevelDbBuckets::WalkLast(std::string_view bucket) {
  auto it = NewIterator(db_);
  // No stored key starts with eight 0xFF bytes, so every key of the bucket sorts below this seek
  // target, and the entry one step back is the bucket's last key. With keys q,..01, q,..03 and r,x
  // the seek lands on r,x and Prev gives q,..03. When nothing lies past the target, the database's
  // last key is the candidate, and KeyAt rejects it if it belongs to another bucket.
  it->Seek(layout::RecordKey(bucket, layout::kLastKeyBound));
  if (it->Valid()) {
    it->Prev();
  } else {
    it->SeekToLast();
  }
  return KeyAt(*it, bucket);
}

Result<LevelDbBuckets::KeyRead> LevelDbBuckets::ReadWithNeighbour(std::string_view bucket, std::string_view key,
                                                                  bool forward) {
  auto it = NewIterator(db_);
  const std::string stored = layout::RecordKey(bucket, key);
  KeyRead read;
  // LevelDB steps back slowly (every level is sought again), so for a sequence key first try
  // the sequence before it: if that record is there and the next key is `key`, it is the
  // neighbour, found going forward only.
  const auto sequence = layout::DecodeSequence(key);
  // For example, key 7 guesses 6. When 6 is stored and the next key is 7, the neighbour is 6
  // without any Prev. Any other outcome falls through to the plain seek below.
  if (!forward && sequence && *sequence > 0) {
    const std::string guess = layout::EncodeSequence(*sequence - 1);
    const std::string guess_stored = layout::RecordKey(bucket, guess);
    it->Seek(guess_stored);
    if (it->Valid() && it->key() == leveldb::Slice(guess_stored)) {
      it->Next();
      if (it->Valid() && it->key() == leveldb::Slice(stored)) {
        read.value = it->value().ToString();
        read.neighbour = guess;
        return read;
      }
    }
  }
  it->Seek(stored);
  if (!it->status().ok()) return FromStatus(it->status());
  // A missing key returns both fields empty, which EndValue takes as memory out of step with the
  // database.
  if (!it->Valid() || it->key() != leveldb::Slice(stored)) return read;
  read.value = it->value().ToString();
  if (forward) {
    it->Next();
  } else {
    it->Prev();
  }
  // KeyAt leaves the neighbour empty when the step runs off the database or into another bucket,
  // which means `key` was the only record.
  auto neighbour = KeyAt(*it, bucket);
  if (!neighbour.ok()) return neighbour.error();
  read.neighbour = std::move(*neighbour);
  return read;
}

Result<BucketEnds*> LevelDbBuckets::Ends(std::string_view bucket) {
  BucketEnds& ends = MemoryOf(bucket).ends;
  if (ends.known()) return &ends;
  auto first = WalkFirst(bucket);
  if (!first.ok()) return first.error();
  std::optional<std::string> last;
  // An empty bucket has no last key, so the second walk is skipped.
  if (*first) {
    auto walked = WalkLast(bucket);
    if (!walked.ok()) return walked.error();
    last = std::move(*walked);
  }
  ends.Load(std::move(*first), std::move(last));
  return &ends;
}

Result<std::optional<std::string>> LevelDbBuckets::EndValue(std::string_view bucket, End end) {
  const bool front = end == End::kFirst;
  // A second attempt follows only when the memory was out of step and has been dropped.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ends = Ends(bucket);
    if (!ends.ok()) return ends.error();
    BucketEnds& known = **ends;
    if (known.empty()) return std::optional<std::string>();
    const std::string key = front ? known.first() : known.last();
    std::optional<std::string> value;
    // A single record, or an inner neighbour that is already known, needs only a point read.
    if (known.single() || (front ? known.after_first() : known.before_last())) {
      auto read = Read(bucket, key);
      if (!read.ok()) return read.error();
      value = std::move(*read);
    } else {
      // One iterator pass gives the value and the inner neighbour that a removal needs next.
      auto read = ReadWithNeighbour(bucket, key, front);
      if (!read.ok()) return read.error();
      value = std::move(read->value);
      if (value && read->neighbour) {
        if (front) {
          known.SetAfterFirst(std::move(*read->neighbour));
        } else {
          known.SetBeforeLast(std::move(*read->neighbour));
        }
      }
    }
    if (value) return value;
    // The remembered key was not in the database. Forgetting the ends makes the second attempt
    // walk the bucket again; if that attempt also misses, nullopt is returned.
    known.Forget();
  }
  return std::optional<std::string>();
}

Result<bool> LevelDbBuckets::DeleteEnd(std::string_view bucket, End end) {
  auto ends = Ends(bucket);
  if (!ends.ok()) return ends.error();
  BucketEnds& known = **ends;
  if (known.empty()) return false;
  const bool front = end == End::kFirst;
  const std::string key = front ? known.first() : known.last();
  // The record that becomes the new end, found before the delete while `key` is still live.
  std::optional<std::string> inner;
  // With one record the bucket becomes empty, and there is no inner key to remember.
  if (!known.single()) {
    inner = front ? known.after_first() : known.before_last();
    if (!inner) {
      auto found = ReadWithNeighbour(bucket, key, front);
      if (!found.ok()) return found.error();
      inner = std::move(found->neighbour);
    }
  }
  // The end key is not read before the delete; the memory then moves on to the inner key found
  // above.
  if (Error error = Delete(bucket, key); !error.ok()) return error;
  if (front) {
    known.RemovedFirst(std::move(inner));
  } else {
    known.RemovedLast(std::move(inner));
  }
  return true;
}

Error LevelDbBuckets::MustExist(std::string_view bucket) {
  // Reads the raw entry instead of the counter, so an entry that is not 8 bytes still counts as an
  // existing bucket.
  auto entry = Read(layout::kIndexBucket, bucket);
  if (!entry.ok()) return entry.error();
  if (!*entry) return NotFoundError(bucket, "");
  return Error();
}

}  // namespace tyvo::storage
