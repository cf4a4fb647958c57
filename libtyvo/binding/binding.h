// The agent's typed layer over libtyvo's C interface: adapters and endpoints as objects,
// durations as millisecond time-outs, status codes as errors, configuration values in their
// byte layouts, and every record the library returns copied and handed back to its release
// function on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "libs/base/error.h"
#include "libtyvo/binding/records.h"

struct Adapter;
struct Endpoint;

namespace tyvo::binding {

// Owns one library adapter handle; released once the adapter and all its endpoints are closed.
class AdapterHandle;

class Endpoint;

class Adapter {
 public:
  // Opens the adapter hci<adapter_id>; an error when the library gives no adapter.
  static Result<std::unique_ptr<Adapter>> NewAdapter(std::uint8_t adapter_id, std::uint8_t max_connections);
  ~Adapter();

  // 0 after Close.
  std::uint8_t ID();
  // "cannot acquire an exclusive access of <address>" when the library refuses the address.
  Result<std::unique_ptr<Endpoint>> NewEndpoint(const std::string& address);
  // A second Close does nothing.
  void Close();

 private:
  explicit Adapter(std::shared_ptr<AdapterHandle> handle);
  std::shared_ptr<AdapterHandle> Handle();

  std::mutex mu_;
  std::shared_ptr<AdapterHandle> handle_;
};

// One library endpoint. Calls may come from several tasks; Close may come while a call is still
// running in another task: the handle is then released by the last call to leave, and Close
// itself never waits for it.
class Endpoint {
 public:
  Endpoint(::Endpoint* handle, std::string address, std::shared_ptr<AdapterHandle> adapter);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const std::string& Address() const { return address_; }
  void Close();

  bool IsReady();                            // false after Close
  std::int8_t Rssi();                        // 127 after Close
  Result<binding::TrapReason> TrapReason();  // NotReadyError when the library has no wake-up report
  binding::Stats Stats();                    // zero after Close
  bool Disconnect();                         // false after Close

  Result<EndpointInfo> Info(Duration timeout);
  Result<EndpointStatus> Status(Duration timeout);
  Error Sleep(Duration duration, Duration timeout);
  Error SleepNow(Duration duration, Duration timeout);

  Result<std::uint16_t> SampleFreq(Duration timeout);
  Result<Duration> SampleDuration(Duration timeout);
  Result<Duration> S2SDuration(Duration timeout);
  Result<Timestamp> Clock(Duration timeout);
  Result<MotionDetectionCfg> GetMotionDetectionCfg(Duration timeout);
  Result<Adxl362Cfg> GetAdxl362Cfg(Duration timeout);
  Result<SampleSensorsCfg> GetSampleSensorsCfg(Duration timeout);
  Result<std::uint16_t> SetSampleFreq(std::uint16_t freq, Duration timeout);
  Result<Duration> SetSampleDuration(Duration duration, Duration timeout);
  Result<Duration> SetS2SDuration(Duration duration, Duration timeout);
  Result<Timestamp> SetClock(const Timestamp& time, Duration timeout);
  Result<MotionDetectionCfg> SetMotionDetectionCfg(const MotionDetectionCfg& cfg, Duration timeout);
  Result<Adxl362Cfg> SetAdxl362Cfg(const Adxl362Cfg& cfg, Duration timeout);
  Result<SampleSensorsCfg> SetSampleSensorsCfg(const SampleSensorsCfg& cfg, Duration timeout);

  Result<binding::Sample> Sample(std::uint8_t sensor, bool newest, Duration timeout, bool compression);
  Result<binding::LogEvent> LogEvent(Duration timeout);
  Result<bool> DeleteSample(std::uint8_t sensor, const Timestamp& time, Duration timeout);
  Result<bool> DeleteAllSamples(Duration timeout);
  Result<bool> Dfu(const Bytes& image, const Bytes& digest, Duration timeout);
  Result<std::uint16_t> WorkMode(Duration timeout);
  Result<std::uint16_t> SetWorkMode(std::uint16_t mode, Duration timeout);
  Result<bool> ChipErase(Duration timeout);
  Result<bool> Reboot(Duration timeout);
  Result<bool> SampleNow(Duration timeout);
  Result<std::uint8_t> ProdLifeCycle(Duration timeout);
  Error SetProdLifeCycle(std::uint8_t stage, Duration timeout);

 private:
  class Use;

  // The raw result bytes of a configuration read or write, checked for a value.
  Result<Bytes> Cfg(std::uint8_t key, bool set, const Bytes& data, Duration timeout, std::uint8_t highest_mapped);
  Result<bool> Flag(bool (*call)(::Endpoint*, std::uint64_t, std::uint8_t*), Duration timeout);
  Error Code(std::uint8_t (*call)(::Endpoint*, std::uint16_t, std::uint64_t), Duration duration, Duration timeout);
  void Leave();
  // Frees the handle; `lock` holds mu_ and is released before the library is called.
  void Release(std::unique_lock<std::mutex>& lock);

  const std::string address_;
  std::mutex mu_;
  ::Endpoint* handle_;  // null once released
  int in_flight_ = 0;
  bool closed_ = false;
  std::shared_ptr<AdapterHandle> adapter_;
};

// A time-out as the library's milliseconds: whole milliseconds, truncated toward zero.
std::uint64_t TimeoutMillis(Duration timeout);

// Installs the library's console logger (errors only).
void InitLogger();

}  // namespace tyvo::binding
