// What the packer keeps in storage bucket "packer": each sample under a key of its own,
// written once when it arrives, and under "state" only the index (groups, bucket keys and
// times, and which sample key each bucket holds per sensor). The encodings are the packer's
// own; decoding never trusts the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/components/packer/keys.h"
#include "libs/base/duration.h"
#include "libs/base/error.h"

namespace tyvo::packer {

inline constexpr std::string_view kBucket = "packer";
inline constexpr std::string_view kStateKey = "state";
inline constexpr std::string_view kUnreadableStateKey = "state.unreadable";

// "sample." and 20 decimal digits, so that keys sort in arrival order.
std::string SampleKey(std::uint64_t sequence);
// The sequence number of a sample key; nullopt for any other key.
std::optional<std::uint64_t> SampleSequence(std::string_view key);

// A stored sample: the wrapper without its endpoint object, which is looked up again by ID.
struct SampleRecord {
  acquisition::Sample sample;
  std::string endpoint_id;
  std::optional<acquisition::EndpointInfo> info;
  timestamp::Timestamp collection_time;
};
std::string EncodeSample(const acquisition::SampleWrapper& wrapper);
Result<SampleRecord> DecodeSample(std::string_view bytes);

struct SavedBucket {
  BucketKey key;
  Duration timeout{};
  TimePoint expiration;
  std::map<SensorKey, std::string> samples;  // the storage key of each sensor's sample
};

struct SavedGroup {
  TimePoint time;
  std::vector<BucketKey> keys;
};

struct SavedIndex {
  std::vector<SavedGroup> groups;  // newest first
  std::vector<SavedBucket> buckets;
  // Sample keys whose package is queued, or that were dropped: deleted after this index is
  // saved, and again at start in case that did not happen.
  std::vector<std::string> released;
};
std::string EncodeIndex(const SavedIndex& index);
Result<SavedIndex> DecodeIndex(std::string_view bytes);

}  // namespace tyvo::packer
