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
  watchers_.Notify();
}

}  // namespace tyvo::acquisition::fs
