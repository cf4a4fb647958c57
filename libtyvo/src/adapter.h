// One BlueZ adapter as the library's caller sees it: it owns the connection limiter its
// endpoints share and runs the adapter event thread, which keeps the radio powered and ends
// the process when its bus connection is lost. It keeps no list of its endpoints.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "libtyvo/common/value_or_error.h"
#include "libtyvo/src/conn_mutex.h"
#include "libtyvo/src/endpoint.h"

namespace tyvo::adapter {

class Adapter {
 public:
  // Fails (with the reason) when the bus cannot be reached or BlueZ has no such adapter.
  static ValueOrError<std::unique_ptr<Adapter>, std::string> create(uint8_t adapter_id, uint8_t max_connections);
  ~Adapter();

  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  uint8_t get_id() const { return adapter_id_; }
  static std::string get_object_path(uint8_t adapter_id);

  // A started endpoint, or the reason it could not be created.
  ValueOrError<std::unique_ptr<endpoint::Endpoint>, std::string> new_endpoint(const std::string& addr);

 private:
  Adapter(uint8_t adapter_id, uint8_t max_connections);

  const uint8_t adapter_id_;
  std::thread handle_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<conn_mutex::ConnMutex> conn_mtx_;
};

}  // namespace tyvo::adapter
