// Readiness queues of one endpoint: each queue has its own task that polls the endpoint's
// readiness at a fixed interval and sends every change, waiting for the reader. StopAll ends
// every task and joins it even while a reader has stopped reading.
#pragma once

#include <condition_variable>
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
  ReadinessWatchers(std::function<bool()> is_ready, Duration interval);
  ~ReadinessWatchers();
  ReadinessWatchers(const ReadinessWatchers&) = delete;
  ReadinessWatchers& operator=(const ReadinessWatchers&) = delete;

  // A new queue with its own task; after StopAll a queue that is already closed.
  std::shared_ptr<Channel<bool>> Add();

  // Stops every task, closes every queue and joins the tasks. Never called from a task itself.
  void StopAll();

 private:
  void Watch(std::shared_ptr<Channel<bool>> queue, bool last);

  const std::function<bool()> is_ready_;
  const Duration interval_;
  std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Channel<bool>>> queues_;
  std::vector<std::thread> tasks_;
};

}  // namespace tyvo::acquisition
