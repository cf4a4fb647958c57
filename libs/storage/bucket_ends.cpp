/*
 * Keeps a cached view of a bucket's first and last keys, plus their inner neighbours when known,
 * updated from each insert and delete so it does not have to be found again. Forget drops
 * everything, and Load starts a known state that has ends but no neighbours. Each update is
 * ignored while the state is unknown.
 */
#include "libs/storage/bucket_ends.h"

#include <utility>

namespace tyvo::storage {

void BucketEnds::Forget() {
  known_ = false;
  first_.reset();
  last_.reset();
  after_first_.reset();
  before_last_.reset();
}

void BucketEnds::Load(std::optional<std::string> first, std::optional<std::string> last) {
  Forget();
  known_ = true;
  // If only one end is given, the bucket is treated as empty.
  if (first && last) {
    first_ = std::move(first);
    last_ = std::move(last);
  }
}

void BucketEnds::Inserted(std::string_view key) {
  if (!known_) return;
  if (!first_) {
    first_ = std::string(key);
    last_ = std::string(key);
    return;
  }
  // Example: with the single key "b", inserting "a" gives first "a", last "b", after_first "b" and
  // before_last "a".
  const bool was_single = single();
  if (key < *first_) {
    if (was_single) before_last_ = std::string(key);
    after_first_ = std::move(first_);
    first_ = std::string(key);
  } else if (key > *first_ && after_first_ && key < *after_first_) {
    after_first_ = std::string(key);
  }
  if (key > *last_) {
    if (was_single) after_first_ = std::string(key);
    before_last_ = std::move(last_);
    last_ = std::string(key);
  } else if (key < *last_ && before_last_ && key > *before_last_) {
    before_last_ = std::string(key);
  }
}

void BucketEnds::RemovedFirst(std::optional<std::string> next) {
  if (!known_ || !first_) return;
  if (single()) {
    Load(std::nullopt, std::nullopt);
    return;
  }
  if (!next) {  // out of step with the database: walk it again next time
    Forget();
    return;
  }
  // With two records, the deleted first was last's predecessor.
  if (before_last_ == first_) before_last_.reset();
  first_ = std::move(next);
  // The neighbour of the new first is unknown until the caller sets it again.
  after_first_.reset();
}

void BucketEnds::RemovedLast(std::optional<std::string> prev) {
  if (!known_ || !last_) return;
  if (single()) {
    Load(std::nullopt, std::nullopt);
    return;
  }
  if (!prev) {
    Forget();
    return;
  }
  if (after_first_ == last_) after_first_.reset();
  last_ = std::move(prev);
  before_last_.reset();
}

void BucketEnds::RemovedInner(std::string_view key) {
  // The remembered neighbours are a shortcut; one that is gone is found again when needed.
  if (after_first_ == key) after_first_.reset();
  if (before_last_ == key) before_last_.reset();
}

}  // namespace tyvo::storage
