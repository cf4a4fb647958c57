// One thread that runs the tasks handed to it, one at a time, in order. The owner stops it
// with Stop (or by destroying it): tasks not yet begun are dropped, the running one finishes.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tyvo::mqtt {

class SerialExecutor {
 public:
  SerialExecutor() : thread_([this] { Run(); }) {}
  ~SerialExecutor() { Stop(); }
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // False once stopped.
  bool Post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    cv_.notify_one();
    return true;
  }

  // Must not be called from a task of this executor.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      tasks_.clear();
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  bool OnExecutorThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after the fields it reads
};

}  // namespace tyvo::mqtt
