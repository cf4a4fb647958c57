/*
 * Records each write under a lock and answers it with the oldest queued list of notifications,
 * while test threads read the record or wait on the condition variable for enough bytes.
 */
#include "testing/bluez_sim/scripted_peer.h"

namespace tyvo::testing {

void ScriptedPeer::answer_next_write_with(std::vector<std::vector<uint8_t>> notifications) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(notifications));
}

void ScriptedPeer::on_write(const std::vector<uint8_t>& bytes, EndpointLink& link) {
  std::vector<std::vector<uint8_t>> answer;
  {
    std::lock_guard lock(mutex_);
    writes_.push_back(bytes);
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // Waiters wake before the answer goes out, and notify runs without the lock held; a write with
  // no queued answer consumes nothing.
  changed_.notify_all();
  for (const auto& notification : answer) {
    link.notify(notification);
  }
}

std::vector<std::vector<uint8_t>> ScriptedPeer::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<uint8_t> ScriptedPeer::written_bytes() const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> all;
  for (const auto& write : writes_) {
    all.insert(all.end(), write.begin(), write.end());
  }
  return all;
}

bool ScriptedPeer::wait_for_bytes(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts bytes across all writes: writes of 3 and 5 bytes satisfy a count of 8.
  return changed_.wait_for(lock, timeout, [&] {
    size_t total = 0;
    for (const auto& write : writes_) total += write.size();
    return total >= count;
  });
}

}  // namespace tyvo::testing
