/*
 * Builds and splits the byte keys of the LevelDB layout: sequence numbers become fixed 8-byte
 * big-endian strings, and stored keys are bucket, comma, key.
 */
#include "libs/storage/key_layout.h"

namespace tyvo::storage::layout {

std::string EncodeSequence(std::uint64_t sequence) {
  std::string out(8, '\0');
  // Fills from the last byte backwards, low byte first, so 258 becomes 00 00 00 00 00 00 01 02 and
  // bytewise order matches number order.
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(sequence & 0xff);
    sequence >>= 8;
  }
  return out;
}

std::optional<std::uint64_t> DecodeSequence(std::string_view value) {
  if (value.size() != 8) return std::nullopt;
  std::uint64_t sequence = 0;
  // The unsigned char cast stops bytes of 0x80 and above from sign-extending over the higher bits.
  for (char c : value) sequence = (sequence << 8) | static_cast<unsigned char>(c);
  return sequence;
}

std::string RecordKey(std::string_view bucket, std::string_view key) {
  std::string out;
  out.reserve(bucket.size() + 1 + key.size());
  out.append(bucket).push_back(kSeparator);
  out.append(key);
  return out;
}

std::string IndexKey(std::string_view bucket) { return RecordKey(kIndexBucket, bucket); }

std::optional<std::string_view> KeyInBucket(std::string_view stored, std::string_view bucket) {
  // Splits at the first comma, so the bucket part never contains a comma while the key part may.
  const auto comma = stored.find(kSeparator);
  if (comma == std::string_view::npos || stored.substr(0, comma) != bucket) return std::nullopt;
  return stored.substr(comma + 1);
}

bool IsRefusedKey(std::string_view key) { return key.starts_with(kLastKeyBound); }

}  // namespace tyvo::storage::layout
