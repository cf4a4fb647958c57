/*
 * Runs one thread per queue. Each thread waits on the shared condition variable until Notify,
 * Drop, StopAll or its interval wakes it, then polls is_ready_ outside the lock and sends only
 * changes. The notified_ and dropped_ counters are read and written under mu_, which lets each
 * thread tell a call it has already handled from a new one, so no call made between two looks is
 * lost. Sends happen without the lock, so a task blocked on its reader holds up no other task.
 */
#include "agent/components/collector/acquisition/common/readiness.h"

#include <utility>

namespace tyvo::acquisition {

ReadinessWatchers::ReadinessWatchers(std::function<bool()> is_ready, Duration interval)
    : is_ready_(std::move(is_ready)), interval_(interval) {}

ReadinessWatchers::~ReadinessWatchers() { StopAll(); }

std::shared_ptr<Channel<bool>> ReadinessWatchers::Add() {
  auto queue = std::make_shared<Channel<bool>>();
  // The counters are taken before the first poll, so a Notify or Drop that arrives during that
  // poll still wakes the new task.
  Seen seen;
  {
    std::lock_guard lock(mu_);
    seen = {notified_, dropped_};
  }
  // Read now, so only changes after this call are sent.
  bool initial = is_ready_();
  std::lock_guard lock(mu_);
  if (stopped_) {
    queue->Close();
    return queue;
  }
  queues_.push_back(queue);
  tasks_.emplace_back([this, queue, initial, seen] { Watch(queue, initial, seen); });
  return queue;
}

void ReadinessWatchers::Notify() {
  {
    std::lock_guard lock(mu_);
    ++notified_;
  }
  wake_.notify_all();
}

void ReadinessWatchers::Drop() {
  {
    std::lock_guard lock(mu_);
    ++dropped_;
  }
  wake_.notify_all();
}

void ReadinessWatchers::StopAll() {
  std::vector<std::thread> tasks;
  std::vector<std::shared_ptr<Channel<bool>>> queues;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    tasks.swap(tasks_);
    queues.swap(queues_);
  }
  wake_.notify_all();
  // A task waiting for its reader gives up once its queue is closed.
  for (auto& queue : queues) queue->Close();
  for (auto& task : tasks) task.join();
}

void ReadinessWatchers::Watch(std::shared_ptr<Channel<bool>> queue, bool last, Seen seen) {
  for (;;) {
    bool dropped = false;
    {
      std::unique_lock lock(mu_);
      auto woken = [&] { return stopped_ || notified_ != seen.notified || dropped_ != seen.dropped; };
      if (interval_ > Duration::zero()) {
        wake_.wait_for(lock, interval_, woken);
      } else {
        wake_.wait(lock, woken);
      }
      if (stopped_) return;
      dropped = dropped_ != seen.dropped;
      seen = {notified_, dropped_};
    }
    // A drop seen while the last sent value was true sends false first, so a readiness that has
    // already come back still reaches the reader as false and then true.
    if (dropped && last) {
      if (!queue->Send(false)) return;
      last = false;
    }
    bool now = is_ready_();
    if (now == last) continue;
    if (!queue->Send(now)) return;
    last = now;
  }
}

}  // namespace tyvo::acquisition
