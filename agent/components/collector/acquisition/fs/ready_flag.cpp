#include "agent/components/collector/acquisition/fs/ready_flag.h"

#include <utility>

namespace tyvo::acquisition::fs {

bool ReadyFlag::Get() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void ReadyFlag::Set(bool ready) {
  {
    std::lock_guard lock(mu_);
    if (ready_ == ready) return;
    ready_ = ready;
  }
  changed_.notify_all();
}

std::shared_ptr<Channel<bool>> ReadyFlag::Add() {
  auto queue = std::make_shared<Channel<bool>>();
  std::lock_guard lock(mu_);
  if (stopped_) {
    queue->Close();
    return queue;
  }
  queues_.push_back(queue);
  // The value now is not sent, only the changes after it.
  tasks_.emplace_back([this, queue, initial = ready_] { Watch(queue, initial); });
  return queue;
}

void ReadyFlag::StopAll() {
  std::vector<std::thread> tasks;
  std::vector<std::shared_ptr<Channel<bool>>> queues;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    tasks.swap(tasks_);
    queues.swap(queues_);
  }
  changed_.notify_all();
  // A task waiting for its reader gives up once its queue is closed.
  for (auto& queue : queues) queue->Close();
  for (auto& task : tasks) task.join();
}

void ReadyFlag::Watch(std::shared_ptr<Channel<bool>> queue, bool last) {
  for (;;) {
    bool now;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopped_ || ready_ != last; });
      if (stopped_) return;
      now = ready_;
    }
    // Changes made while the reader is away are not queued: the reader gets the latest value.
    if (!queue->Send(now)) return;
    last = now;
  }
}

}  // namespace tyvo::acquisition::fs
