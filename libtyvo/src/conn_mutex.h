// The connection limiter of one adapter: a connection attempt may start only while the
// attempts in progress plus the connections the controller already holds stay below the
// adapter's limit. Shared by the adapter and the connection threads of its endpoints.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "libtyvo/btmgmt/btmgmt.h"

namespace tyvo::conn_mutex {

// One granted slot; giving it back is destroying it. It keeps the limiter's counter alive,
// so it may outlive the limiter.
class ConnHandle {
 public:
  explicit ConnHandle(std::shared_ptr<std::atomic<size_t>> handles) : handles_(std::move(handles)) {}
  ~ConnHandle() { release(); }
  ConnHandle(ConnHandle&&) noexcept = default;
  ConnHandle& operator=(ConnHandle&& other) noexcept;
  ConnHandle(const ConnHandle&) = delete;
  ConnHandle& operator=(const ConnHandle&) = delete;

 private:
  void release();

  std::shared_ptr<std::atomic<size_t>> handles_;
};

class ConnMutex {
 public:
  // Opens a management socket for the limiter's life; without one, every grant uses the
  // plain limit max_connections.
  ConnMutex(uint16_t adapter_id, uint8_t max_connections);

  // A handle when a slot is free, none otherwise.
  std::optional<ConnHandle> get_connection_handle();

  size_t live_handles() const { return handles_->load(); }

 private:
  // max_connections less the controller's connections, or the plain limit when the kernel
  // cannot be asked.
  size_t current_limit();

  const uint16_t adapter_id_;
  std::mutex mutex_;  // serialises grants; guards btmgmt_
  const uint8_t max_connections_;
  std::shared_ptr<std::atomic<size_t>> handles_;
  std::optional<btmgmt::BTMgmt> btmgmt_;
};

}  // namespace tyvo::conn_mutex
