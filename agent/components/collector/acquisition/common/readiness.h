// Readiness queues of one endpoint: each queue has its own task that looks at the endpoint's
// readiness and sends every change, waiting for the reader; changes made while the reader is away
// reach it as the latest value. A task looks at a fixed interval, and at once on Notify; with no
// interval it looks only when notified, so an idle endpoint costs no processor time. Drop tells
// of a readiness that went and may already be back between two looks. StopAll ends every task and
// joins it even while a reader has stopped reading.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libs/base/channel.h"
#include "libs/base/duration.h"

namespace tyvo::acquisition {

class ReadinessWatchers {
 public:
  // `interval` zero: look only when notified.
  ReadinessWatchers(std::function<bool()> is_ready, Duration interval);
  ~ReadinessWatchers();
  ReadinessWatchers(const ReadinessWatchers&) = delete;
  ReadinessWatchers& operator=(const ReadinessWatchers&) = delete;

  // A new queue with its own task; after StopAll a queue that is already closed.
  std::shared_ptr<Channel<bool>> Add();

  // The readiness may have changed: every task looks now.
  void Notify();

  // The readiness went (a lost link, a failed sleep), and may be back before a task looks: every
  // task that last sent true sends false now, so that a return is sent as a change.
  void Drop();

  // Stops every task, closes every queue and joins the tasks. Never called from a task itself.
  void StopAll();

 private:
  // The counts of Notify and Drop calls that the task has seen.
  struct Seen {
    std::uint64_t notified;
    std::uint64_t dropped;
  };
  void Watch(std::shared_ptr<Channel<bool>> queue, bool last, Seen seen);

  const std::function<bool()> is_ready_;
  const Duration interval_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::uint64_t notified_ = 0;  // counts Notify calls, so that none is missed between looks
  std::uint64_t dropped_ = 0;   // counts Drop calls
  std::vector<std::shared_ptr<Channel<bool>>> queues_;
  std::vector<std::thread> tasks_;
};

}  // namespace tyvo::acquisition
