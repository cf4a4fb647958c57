/*
 * Grants connection slots for one adapter. Each live ConnHandle holds one count in a shared atomic
 * counter. Under a mutex, each grant compares that counter with max_connections less the
 * connections the kernel reports.
 */
#include "libtyvo/src/conn_mutex.h"

namespace tyvo::conn_mutex {

void ConnHandle::release() {
  // Moved-from handles hold no counter and change nothing; the reset makes any later release a
  // no-op.
  if (handles_) handles_->fetch_sub(1);
  handles_.reset();
}

ConnHandle& ConnHandle::operator=(ConnHandle&& other) noexcept {
  if (this != &other) {
    release();
    // The count passes over with the pointer; other is left empty, so its destructor gives nothing
    // back.
    handles_ = std::move(other.handles_);
  }
  return *this;
}

ConnMutex::ConnMutex(uint16_t adapter_id, uint8_t max_connections)
    : adapter_id_(adapter_id), max_connections_(max_connections), handles_(std::make_shared<std::atomic<size_t>>(0)) {
  auto opened = btmgmt::BTMgmt::create();
  if (opened) btmgmt_.emplace(std::move(*opened));
}

size_t ConnMutex::current_limit() {
  if (!btmgmt_) return max_connections_;
  auto connections = btmgmt_->get_connections(adapter_id_);
  if (!connections) return max_connections_;
  // Clamped at zero: max 2 with 4 kernel connections gives 0 instead of an unsigned wrap to a huge
  // limit.
  return connections->size() >= max_connections_ ? 0 : max_connections_ - connections->size();
}

std::optional<ConnHandle> ConnMutex::get_connection_handle() {
  std::lock_guard lock(mutex_);
  // Releases may lower the counter meanwhile; that only makes this grant more cautious.
  if (handles_->load() >= current_limit()) return std::nullopt;
  handles_->fetch_add(1);
  return ConnHandle(handles_);
}

}  // namespace tyvo::conn_mutex
