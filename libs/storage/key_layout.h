// The LevelDB key layout. It is a file format: folders written with it must stay readable.
//
//   "BucketsIndex," + bucket name   -> 8-byte big-endian sequence counter (the bucket exists)
//   bucket name + "," + record key  -> the record's bytes
//   queue name + "," + 8-byte big-endian sequence -> a queue item (bytewise order = age)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tyvo::storage::layout {

inline constexpr std::string_view kIndexBucket = "BucketsIndex";
inline constexpr char kSeparator = ',';
// Record keys starting with eight 0xFF bytes are refused: that value bounds the search for
// the last record of a bucket.
inline constexpr std::string_view kLastKeyBound = "\xff\xff\xff\xff\xff\xff\xff\xff";

std::string EncodeSequence(std::uint64_t sequence);
// The counter held by an index entry, or nullopt when the value is not exactly 8 bytes.
std::optional<std::uint64_t> DecodeSequence(std::string_view value);

// bucket + "," + key.
std::string RecordKey(std::string_view bucket, std::string_view key);
// "BucketsIndex," + bucket.
std::string IndexKey(std::string_view bucket);

// The record key of `stored` when its part before the first "," is `bucket`.
std::optional<std::string_view> KeyInBucket(std::string_view stored, std::string_view bucket);

// True when `key` may not be stored (it would sort at or past the last-record bound).
bool IsRefusedKey(std::string_view key);

}  // namespace tyvo::storage::layout
