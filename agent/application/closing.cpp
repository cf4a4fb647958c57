/*
 * Closes a list of named closers at shutdown: each closer runs in its own thread, all at once, and
 * the caller waits on a shared counter with a time bound. Each thread logs its closer's error,
 * then lowers the counter under the mutex and wakes the waiter. When every closer returns in time,
 * the threads are joined. Otherwise they are detached and left running, and the count still open
 * is logged and returned.
 */
#include "agent/application/closing.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tyvo::application {

std::size_t CloseAll(std::vector<Closer> closers, Duration bound, const logging::Logger& log) {
  struct Progress {
    std::mutex mu;
    std::condition_variable done;
    std::size_t remaining;
  };
  // Held through a shared_ptr because each thread keeps a copy, so a detached thread can still
  // lower the counter after CloseAll has returned.
  auto progress = std::make_shared<Progress>();
  progress->remaining = closers.size();
  log.Info("shutdown started: closing %d objects", closers.size());

  std::vector<std::thread> threads;
  for (Closer& closer : closers) {
    // The logger and the closer are captured by value, so a detached thread depends on nothing in
    // this stack frame.
    threads.emplace_back([progress, closer = std::move(closer), log] {
      if (Error error = closer.close(); !error.ok()) log.Error("closing [%s] failed: %v", closer.name, error);
      std::lock_guard lock(progress->mu);
      --progress->remaining;
      progress->done.notify_all();
    });
  }
  std::unique_lock lock(progress->mu);
  // The predicate guards against spurious wakeups; `all` is false only when the bound ran out with
  // closers still running.
  bool all = progress->done.wait_for(lock, bound, [&] { return progress->remaining == 0; });
  std::size_t remaining = progress->remaining;
  lock.unlock();
  if (all) {
    for (std::thread& thread : threads) thread.join();
    log.Info("all %d objects closed", closers.size());
  } else {
    // The process ends right after; a closer that hangs must not hold it.
    for (std::thread& thread : threads) thread.detach();
    log.Warning("%d of %d objects still closing after %v, ending anyway", remaining, closers.size(), bound);
  }
  return remaining;
}

}  // namespace tyvo::application
