// Short-lived threads with one owner: each is joined, finished ones when the next is added,
// the rest by JoinAll (at the latest when the set goes).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tyvo {

class TaskSet {
 public:
  ~TaskSet() { JoinAll(); }

  void Spawn(std::function<void()> work) {
    std::lock_guard lock(mu_);
    ReapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
  }

  void JoinAll() {
    std::list<Task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.thread.join();
  }

  std::size_t Running() {
    std::lock_guard lock(mu_);
    ReapLocked();
    return tasks_.size();
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace tyvo
