// The part every Storage back-end shares: the queue operations act on the default queue
// ("queue"), and Exists is Get without the value.
#pragma once

#include "libs/storage/storage.h"

namespace tyvo::storage {

// A Storage base whose queue calls all forward to the Queue that the derived class returns from
// default_queue.
class DefaultQueueStorage : public Storage {
 public:
  Error Enqueue(std::string_view value) override { return default_queue().Enqueue(value); }
  Result<std::optional<std::string>> GetFirst() override { return default_queue().GetFirst(); }
  Result<std::optional<std::string>> GetLast() override { return default_queue().GetLast(); }
  Result<std::optional<std::string>> Pop() override { return default_queue().Pop(); }
  Error RemoveFirst() override { return default_queue().RemoveFirst(); }
  Error RemoveLast() override { return default_queue().RemoveLast(); }
  Result<std::optional<QueueRecord>> PeekLastWithId() override { return default_queue().PeekLastWithId(); }
  Error RemoveById(std::uint64_t id) override { return default_queue().RemoveById(id); }
  // The bucket name is passed through unchanged, not replaced by the default queue's name.
  Error SetSequence(std::string_view bucket, std::uint64_t sequence) override {
    return default_queue().SetSequence(bucket, sequence);
  }
  std::shared_ptr<void> WatchWrites(std::function<void()> listener) override {
    return default_queue().WatchWrites(std::move(listener));
  }

  // A not-found error means false; any other error from Get is returned as it is.
  Result<bool> Exists(std::string_view bucket, std::string_view key) override {
    auto value = Get(bucket, key);
    if (value.ok()) return true;
    if (IsNotFound(value.error())) return false;
    return value.error();
  }

 protected:
  // The reference is taken on every call, so the queue must live as long as the storage.
  virtual Queue& default_queue() = 0;
};

}  // namespace tyvo::storage
