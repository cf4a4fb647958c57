// The packer's saved state: the index under "state", the samples under their own keys.
#include "agent/components/packer/packer.h"

#include <set>

namespace tyvo::packer {

// Rebuilds buckets and groups from the saved index, then files every stored sample key the index
// does not account for. An unreadable index is kept in memory and put aside before anything can
// overwrite it; if putting it aside fails here, SaveState tries again and refuses to save until it
// succeeds.
void Packer::Restore() {
  log_.Info("started");
  SavedIndex index;
  if (Result<std::string> raw = storage_->Get(kBucket, kStateKey); !raw.ok()) {
    log_.Info("error reading Packer state from storage: %s", raw.error());
  } else if (Result<SavedIndex> decoded = DecodeIndex(*raw); !decoded.ok()) {
    log_.Info("error decoding Packer state: %s", decoded.error());
    unreadable_state_ = std::move(*raw);
    if (Error kept = KeepUnreadableAside(); !kept.ok()) log_.Error("%s", kept);
  } else {
    index = std::move(*decoded);
  }

  // Samples whose package was queued (or that were dropped) before the last save.
  released_ = index.released;
  // Keys named by the index, released or held in a bucket, are skipped in the scan below even when
  // loading them fails, so no sample is filed twice.
  std::set<std::string> skip(index.released.begin(), index.released.end());

  for (const SavedBucket& saved : index.buckets) {
    std::map<SensorKey, HeldSample> samples;
    for (const auto& [sensor, key] : saved.samples) {
      skip.insert(key);
      if (std::optional<HeldSample> held = Load(key)) samples.emplace(sensor, std::move(*held));
    }
    // A bucket none of whose samples loaded is not restored, and the group loop below drops keys
    // of buckets absent from buckets_; a group left with no keys is not restored.
    if (samples.empty()) continue;  // its endpoint is gone: the key is dropped from its group
    buckets_.emplace(saved.key, SampleBucket(saved.key, saved.timeout, saved.expiration, std::move(samples)));
  }
  for (const SavedGroup& group : index.groups) {
    AffinityGroup kept;
    for (const BucketKey& key : group.keys) {
      if (buckets_.count(key) > 0) kept.push_back(key);
    }
    if (!kept.empty()) grouper_.Restore(group.time, std::move(kept));
  }
  log_.Info("restored %d buckets", buckets_.size());

  // Samples stored after the last save: filed again in the order they arrived.
  Result<std::vector<std::string>> keys = storage_->Keys(kBucket);
  if (!keys.ok()) {
    log_.Error("error listing stored samples: %s", keys.error());
    return;
  }
  for (const std::string& key : *keys) {
    const std::optional<std::uint64_t> sequence = SampleSequence(key);
    if (!sequence) continue;
    // Raised past every sample key present, skipped ones too, so new keys never reuse a stored
    // key: with sample keys 3 and 12 stored, next_sequence_ becomes at least 13.
    next_sequence_ = std::max(next_sequence_, *sequence + 1);
    if (skip.count(key) > 0) continue;
    if (std::optional<HeldSample> held = Load(key)) File(std::move(*held));
  }
  held_buckets_ = buckets_.size();
  held_groups_ = grouper_.Groups().size();
}

// Reads and decodes one stored sample and reattaches its endpoint by ID. A read or decode failure
// leaves the key in storage untouched; only a sample whose endpoint is no longer configured is
// added to released_, so the next SaveState deletes it.
std::optional<HeldSample> Packer::Load(const std::string& key) {
  Result<std::string> raw = storage_->Get(kBucket, key);
  if (!raw.ok()) {
    log_.Error("stored sample %s cannot be read: %s", key, raw.error());
    return std::nullopt;
  }
  Result<SampleRecord> record = DecodeSample(*raw);
  if (!record.ok()) {
    // Left where it is: nothing is deleted that was not sent.
    log_.Error("stored sample %s is left out: %s", key, record.error());
    return std::nullopt;
  }
  auto endpoint = EndpointByID(record->endpoint_id);
  if (endpoint == nullptr) {
    log_.Info("[MAC=%s] endpoint is no longer configured, its stored sample %s is dropped", record->endpoint_id, key);
    released_.push_back(key);
    return std::nullopt;
  }
  auto wrapper = std::make_shared<acquisition::SampleWrapper>();
  wrapper->Sample = std::make_shared<const acquisition::Sample>(std::move(record->sample));
  wrapper->Endpoint = std::move(endpoint);
  wrapper->EndpointId = std::move(record->endpoint_id);
  if (record->info) wrapper->EndpointInfo = std::make_shared<const acquisition::EndpointInfo>(std::move(*record->info));
  wrapper->CollectionTime = record->collection_time;
  return HeldSample{key, std::move(wrapper)};
}

// Builds the index from current state: each group's time and keys, each bucket's timeout,
// expiration and storage key per sensor, and the released keys not yet deleted.
SavedIndex Packer::Index() const {
  SavedIndex index;
  for (TimePoint time : grouper_.Keys()) index.groups.push_back({time, grouper_.Groups().at(time)});
  for (const auto& [key, bucket] : buckets_) {
    SavedBucket saved{key, bucket.Timeout(), bucket.ExpirationTime(), {}};
    for (const auto& [sensor, held] : bucket.Samples()) saved.samples.emplace(sensor, held.storage_key);
    index.buckets.push_back(std::move(saved));
  }
  index.released = released_;
  return index;
}

Error Packer::KeepUnreadableAside() {
  // Nothing is pending unless Restore found the state unreadable; after one successful write the
  // copy is dropped, so it is written once.
  if (!unreadable_state_) return Error();
  if (Error kept = storage_->Put(kBucket, kUnreadableStateKey, *unreadable_state_); !kept.ok()) {
    return Error(Format("unreadable Packer state could not be kept aside, the state is not saved: %s", kept));
  }
  log_.Error("unreadable Packer state (%d bytes) kept under %s/%s", unreadable_state_->size(), kBucket,
             kUnreadableStateKey);
  unreadable_state_.reset();
  return Error();
}

// The unreadable copy is put aside before "state" is overwritten, and released samples are deleted
// only after the new index is stored. If deletion stops midway, those keys are still in the saved
// released list, so Restore skips them and the next save deletes them again; keys whose delete
// failed stay in released_ for that retry.
Error Packer::SaveState() {
  if (Error kept = KeepUnreadableAside(); !kept.ok()) return kept;
  if (Error saved = storage_->Put(kBucket, kStateKey, EncodeIndex(Index())); !saved.ok()) return saved;
  log_.Info("stored %d buckets", buckets_.size());
  // The index no longer names the released samples, so they can go.
  std::vector<std::string> kept;
  for (const std::string& key : released_) {
    if (Error deleted = storage_->Delete(kBucket, key); !deleted.ok()) {
      log_.Error("error deleting stored sample %s: %s", key, deleted);
      kept.push_back(key);
    }
  }
  released_ = std::move(kept);
  return Error();
}

}  // namespace tyvo::packer
