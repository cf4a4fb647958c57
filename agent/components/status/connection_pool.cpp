/*
 * Implements httplib's task queue with a fixed set of worker threads that take serve tasks from a
 * bounded deque guarded by mu_. enqueue either queues a task and wakes one worker, or, when the
 * queue is full or stopping, runs the task on the calling thread. Workers sleep on wake_ until
 * there is work or shutdown sets stopping_. Run wraps every task so that a throw is logged and
 * never ends a thread.
 */
#include "agent/components/status/connection_pool.h"

#include <exception>
#include <utility>

namespace tyvo::status {

ConnectionPool::ConnectionPool(std::size_t threads, std::size_t max_waiting, logging::Logger log)
    : log_(std::move(log)), max_waiting_(max_waiting) {
  // The workers start in the constructor body, after every member is built, and capture `this`.
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> serve) {
  {
    std::lock_guard lock(mu_);
    // After shutdown, tasks are no longer queued; they run on the caller's thread.
    if (!stopping_ && waiting_.size() < max_waiting_) {
      waiting_.push_back(std::move(serve));
      wake_.notify_one();
      return;
    }
  }
  Run(serve);  // on the accepting thread: no more accepts meanwhile
}

void ConnectionPool::shutdown() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, so a worker between its predicate check and its wait cannot miss the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    // A joined thread is no longer joinable, so the destructor's shutdown after an explicit one
    // joins nothing twice.
    if (thread.joinable()) thread.join();
  }
}

void ConnectionPool::Work() {
  for (;;) {
    std::function<void()> serve;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // While stopping, each worker still drains the queue and returns only once it is empty.
      if (waiting_.empty()) return;  // stopping, nothing left
      serve = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Run(serve);  // each accepted connection must be served (that closes it)
  }
}

void ConnectionPool::Run(const std::function<void()>& serve) {
  try {
    serve();
  } catch (const std::exception& failure) {
    log_.Error("serving a connection failed: %s", failure.what());
  } catch (...) {
    log_.Error("serving a connection failed");
  }
}

}  // namespace tyvo::status
