// The library's object for one endpoint: one address on one adapter. It holds the address's
// lock file for its whole life, runs the endpoint's connection thread, keeps its byte
// counters and offers the blocking command calls, one at a time under the command mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "libtyvo/common/value_or_error.h"
#include "libtyvo/src/bytes.h"
#include "libtyvo/src/cmd.h"
#include "libtyvo/src/conn_mutex.h"
#include "libtyvo/src/connection_thread.h"
#include "libtyvo/src/endpoint_records.h"
#include "libtyvo/src/errors.h"
#include "libtyvo/src/lock_file.h"

namespace tyvo::endpoint {

using errors::Result;

// A flag-less success of sleep, sleep_now and set_prod_lifecycle.
using tyvo::Done;

class Endpoint {
 public:
  // The address must be six ":"-joined hexadecimal pairs; it is used in upper case for the
  // lock file, the object path and every BlueZ and management call. The failure text says why.
  static ValueOrError<std::unique_ptr<Endpoint>, std::string> create(uint8_t adapter_id, std::string addr);
  // Stops and joins the connection thread, removes the device from the kernel's lists and
  // releases the lock.
  ~Endpoint();

  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  static std::string object_path(uint8_t adapter_id, const std::string& addr);
  std::string get_object_path() const;
  // The address as the caller gave it.
  const std::string& address() const { return addr_; }

  void run(std::shared_ptr<conn_mutex::ConnMutex> conn_mutex);

  bool is_ready();
  std::optional<TrapReason> get_trap_reason();
  // The link's RSSI in dBm; none when it cannot be read (for one, while not connected).
  std::optional<int8_t> get_rssi() const;
  EndpointStats get_stats();
  bool disconnect() const;

  Result<EndpointInfo> info(uint64_t timeout_ms);
  Result<EndpointStatus> status(uint64_t timeout_ms);
  Result<Done> sleep(uint16_t sleep_time_sec, uint64_t timeout_ms);
  Result<EndpointCfgResult> cfg(uint8_t key, bool set_get, bytes::Bytes data, uint64_t timeout_ms);
  Result<Sample> get_sample(uint8_t sensor, bool newest_oldest, bool compression, uint64_t timeout_ms);
  Result<bool> delete_sample(uint8_t sensor, uint64_t timestamp, uint64_t timeout_ms);
  Result<bool> delete_all_samples(uint64_t timeout_ms);
  Result<bool> dfu(bytes::Bytes data, bytes::Bytes sha256, uint64_t timeout_ms);
  Result<WorkMode> work_mode(bool set_get, uint16_t work_mode, uint64_t timeout_ms);
  Result<bool> chip_erase(uint64_t timeout_ms);
  Result<bool> reboot(uint64_t timeout_ms);
  Result<bool> sample_now(uint64_t timeout_ms);
  Result<Done> sleep_now(uint16_t sleep_time_sec, uint64_t timeout_ms);
  // A refusal of the endpoint is a failure, not a success.
  Result<Done> set_prod_lifecycle(uint8_t stage, uint64_t timeout_ms);
  Result<ProdLifeCycle> get_prod_lifecycle(uint64_t timeout_ms);
  Result<EndpointLogEventResult> get_log_event(uint64_t timeout_ms);

 private:
  Endpoint(uint8_t adapter_id, std::string addr, std::string upper, lock_file::Lock lock);

  // Hands a command to the engine with `start` (false: refused) and waits for its reply.
  template <class T, class Start>
  Result<T> call(uint64_t timeout_ms, Start start);
  // Keeps the error, or turns the reply into `Done`.
  template <class T>
  static Result<Done> done(Result<T> result);

  const uint8_t adapter_id_;
  const std::string addr_;   // as given
  const std::string upper_;  // upper case: what BlueZ, the kernel and the lock file see
  std::thread handle_;
  lock_file::Lock lock_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<connection_thread::EngineSlot> comm_;
  std::mutex mutex_;  // one command at a time
  std::shared_ptr<connection_thread::SharedStats> stats_;
};

}  // namespace tyvo::endpoint
