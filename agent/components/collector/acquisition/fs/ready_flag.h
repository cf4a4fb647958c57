// The emulated endpoint's ready flag and its readiness queues. Each queue has a task that sends
// every change of the flag after the queue was made, waiting for its reader. The tasks sleep
// until the flag changes, so that an idle endpoint costs no processor time. StopAll ends every
// task and joins it even while a reader has stopped reading.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libs/base/channel.h"

namespace tyvo::acquisition::fs {

class ReadyFlag {
 public:
  ReadyFlag() = default;
  ~ReadyFlag() { StopAll(); }
  ReadyFlag(const ReadyFlag&) = delete;
  ReadyFlag& operator=(const ReadyFlag&) = delete;

  bool Get() const;
  void Set(bool ready);

  // A new queue with its own task; after StopAll a queue that is already closed.
  std::shared_ptr<Channel<bool>> Add();

  // Stops every task, closes every queue and joins the tasks. Never called from a task itself.
  void StopAll();

 private:
  void Watch(std::shared_ptr<Channel<bool>> queue, bool last);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Channel<bool>>> queues_;
  std::vector<std::thread> tasks_;
};

}  // namespace tyvo::acquisition::fs
