/*
 * Runs one thread that owns an sd-bus connection and interleaves its request processing with tasks
 * queued by other threads. post and run add time-stamped tasks under the mutex and signal an
 * eventfd so the thread's poll returns early. The thread polls the bus descriptor and the eventfd
 * with a timeout that covers both the bus deadline and the earliest task, then runs whatever is
 * due.
 */
#include "testing/bluez_sim/bus_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <future>

namespace tyvo::testing {

BusLoop::BusLoop(const std::string& name)
    : connection_(name.empty() ? sdbus::createSystemBusConnection() : sdbus::createSystemBusConnection(name)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { loop(); }) {}

BusLoop::~BusLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  tasks_.clear();  // delayed replies still hold messages of this connection
  connection_.reset();
  close(wake_fd_);
}

// Blocks until the task has run, so it must not be called on the loop thread, which would wait for
// a task it can no longer reach. Capturing task and done by reference holds because this frame
// outlives the wait.
void BusLoop::run(const std::function<void()>& task) {
  std::promise<void> done;
  post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

void BusLoop::post(std::function<void()> task, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back({std::chrono::steady_clock::now() + delay, std::move(task)});
  }
  wake();
}

void BusLoop::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

int BusLoop::poll_timeout_ms() {
  using namespace std::chrono;
  std::optional<microseconds> bus = connection_->getEventLoopPollData().getRelativeTimeout();
  // Rounds the bus timeout up to whole milliseconds, so 1500 µs becomes 2 ms, not 1, and poll
  // never wakes before the bus deadline; -1 means no limit.
  int timeout = bus ? static_cast<int>(duration_cast<milliseconds>(*bus + microseconds(999)).count()) : -1;
  std::lock_guard lock(mutex_);
  for (const Timed& timed : tasks_) {
    auto left = duration_cast<milliseconds>(timed.due - steady_clock::now()).count() + 1;
    int task_timeout = static_cast<int>(std::max<long>(0, left));
    timeout = timeout < 0 ? task_timeout : std::min(timeout, task_timeout);
  }
  return timeout;
}

void BusLoop::run_due_tasks() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    auto split =
        std::stable_partition(tasks_.begin(), tasks_.end(), [&](const Timed& timed) { return timed.due > now; });
    for (auto it = split; it != tasks_.end(); ++it) {
      due.push_back(std::move(it->task));
    }
    tasks_.erase(split, tasks_.end());
  }
  for (auto& task : due) {
    // Runs outside the lock, so a task may post further tasks.
    task();
  }
}

void BusLoop::loop() {
  while (true) {
    try {
      while (connection_->processPendingRequest()) {
      }
    } catch (const sdbus::Error&) {
      // The bus went away; keep serving tasks until we are stopped.
    }
    {
      std::lock_guard lock(mutex_);
      // Checked before running tasks, so tasks still queued at shutdown never run.
      if (stopping_) return;
    }
    sdbus::IConnection::PollData data = connection_->getEventLoopPollData();
    pollfd fds[2] = {{data.fd, data.events, 0}, {wake_fd_, POLLIN, 0}};
    poll(fds, 2, poll_timeout_ms());
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
    run_due_tasks();
  }
}

}  // namespace tyvo::testing
