// What the LevelDB storage remembers about the two ends of one bucket.
//
// A queue served from one end leaves a trail of deleted keys, and LevelDB walks over every
// one of them when a seek starts below them. Knowing the first and last live keys (and, when
// cheap to keep, their inner neighbours) lets every queue operation go straight to a live
// key, so its cost does not grow with the number of records removed before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tyvo::storage {

class BucketEnds {
 public:
  // Nothing is known until Load; a known bucket is kept up to date by the calls below.
  bool known() const { return known_; }
  bool empty() const { return known_ && !first_; }
  void Forget();

  // The ends found by walking the database (nullopt: no records).
  void Load(std::optional<std::string> first, std::optional<std::string> last);

  // Valid when known and not empty.
  const std::string& first() const { return *first_; }
  const std::string& last() const { return *last_; }
  bool single() const { return *first_ == *last_; }
  // The live key right after first / right before last, when remembered.
  const std::optional<std::string>& after_first() const { return after_first_; }
  const std::optional<std::string>& before_last() const { return before_last_; }

  // The live neighbours of the ends, found by the caller.
  void SetAfterFirst(std::string key) { after_first_ = std::move(key); }
  void SetBeforeLast(std::string key) { before_last_ = std::move(key); }

  // A record was written under `key` (new or replaced).
  void Inserted(std::string_view key);
  // The first / last record was deleted; `next` is the new first / `prev` the new last (not
  // needed when the bucket held a single record).
  void RemovedFirst(std::optional<std::string> next);
  void RemovedLast(std::optional<std::string> prev);
  // A record that is neither end was deleted.
  void RemovedInner(std::string_view key);

 private:
  bool known_ = false;
  std::optional<std::string> first_, last_;
  std::optional<std::string> after_first_, before_last_;
};

}  // namespace tyvo::storage
