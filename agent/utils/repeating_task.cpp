/*
 * Start launches the thread running Loop; Stop sets stopping_, wakes the wait and joins the thread
 * outside the lock.
 */
#include "agent/utils/repeating_task.h"

namespace tyvo {

void RepeatingTask::Start(Duration interval, std::function<void()> pass) {
  std::lock_guard lock(mu_);
  // stopping_ is never cleared, so a stopped task cannot start again.
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this, interval, pass = std::move(pass)] { Loop(interval, pass); });
}

void RepeatingTask::Stop() {
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

void RepeatingTask::Loop(Duration interval, const std::function<void()>& pass) {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // The lock is dropped for the pass so Stop can set stopping_ meanwhile; the wait predicate
    // then sees it at once.
    lock.unlock();
    pass();
    lock.lock();
    wake_.wait_for(lock, interval, [&] { return stopping_; });
  }
}

}  // namespace tyvo
