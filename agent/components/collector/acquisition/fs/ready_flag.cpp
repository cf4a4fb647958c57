#include "agent/components/collector/acquisition/fs/ready_flag.h"

namespace tyvo::acquisition::fs {

bool ReadyFlag::Get() const {
  std::lock_guard lock(mu_);
  return ready_;
}

void ReadyFlag::Set(bool ready) {
  {
    std::lock_guard lock(mu_);
    if (ready_ == ready) return;
    ready_ = ready;
  }
  // A readiness that goes may be back before a queue's task looks (a failed sleep makes the
  // endpoint ready again a moment later): each task is told of the drop, not only woken.
  if (ready) {
    watchers_.Notify();
  } else {
    watchers_.Drop();
  }
}

}  // namespace tyvo::acquisition::fs
