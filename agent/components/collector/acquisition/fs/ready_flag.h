// The emulated endpoint's ready flag and its readiness queues. The queues' tasks wake only when
// the flag changes, so that an idle endpoint costs no processor time.
#pragma once

#include <memory>
#include <mutex>

#include "agent/components/collector/acquisition/common/readiness.h"

namespace tyvo::acquisition::fs {

class ReadyFlag {
 public:
  ReadyFlag() = default;
  ReadyFlag(const ReadyFlag&) = delete;
  ReadyFlag& operator=(const ReadyFlag&) = delete;

  bool Get() const;
  void Set(bool ready);

  // A new queue that gets every change after this call; after StopAll a queue already closed.
  std::shared_ptr<Channel<bool>> Add() { return watchers_.Add(); }

  // Stops every queue's task, closes the queues and joins the tasks.
  void StopAll() { watchers_.StopAll(); }

 private:
  mutable std::mutex mu_;
  bool ready_ = false;
  ReadinessWatchers watchers_{[this] { return Get(); }, Duration::zero()};  // last: stopped first
};

}  // namespace tyvo::acquisition::fs
