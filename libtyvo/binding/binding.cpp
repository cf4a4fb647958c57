/*
 * Wraps the C library's Bluetooth adapter and endpoint handles in C++ objects and turns its
 * records and status bytes into Results. An Adapter shares its AdapterHandle with each Endpoint it
 * opens, so the library adapter is freed only after the Adapter is closed and the last endpoint
 * has released its copy. Every Endpoint call goes through Use, which counts calls in flight, so
 * Close can return at once while the last call out frees the library endpoint. Records returned by
 * the library are held in Owned, copied into binding types and then freed. Configuration reads and
 * writes share one path, Cfg, with encode and decode helpers for each key.
 */
#include "libtyvo/binding/binding.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "libs/base/text.h"
#include "libtyvo/binding/errors.h"
#include "libtyvo/binding/layouts.h"
#include "libtyvo/include/tyvo.h"

namespace tyvo::binding {

// Sole owner of a library adapter: the destructor frees it, so copies are deleted and the object
// is always shared through std::shared_ptr.
class AdapterHandle {
 public:
  explicit AdapterHandle(::Adapter* handle) : handle_(handle) {}
  ~AdapterHandle() { adapter_free(handle_); }
  AdapterHandle(const AdapterHandle&) = delete;
  AdapterHandle& operator=(const AdapterHandle&) = delete;
  ::Adapter* get() const { return handle_; }

 private:
  ::Adapter* const handle_;
};

namespace {

// How far a call's status codes are its errors (StatusError): most calls map them up to
// BAD_PARAMS; those whose "not supported" is a failure of its own, up to NOT_SUPPORTED.
constexpr std::uint8_t kUpToBadParams = errors::BAD_PARAMS;
constexpr std::uint8_t kUpToNotSupported = errors::NOT_SUPPORTED;

// Owns a record the library returned and hands it to its release function exactly once.
template <typename T, void (*Free)(T*)>
class Owned {
 public:
  explicit Owned(T* record) : record_(record) {}
  ~Owned() { Free(record_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  T* record_;
};

// A null pointer or a zero length both give an empty Bytes, so callers need not check the record's
// fields first.
Bytes CopyBytes(const std::uint8_t* data, std::size_t length) {
  if (length == 0 || data == nullptr) return {};
  return Bytes(data, data + length);
}

std::string CopyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Whole degrees toward zero, kept as the low 16 bits.
std::uint16_t WholeDegrees(float celsius) {
  // NaN and infinities give 0, and so do values outside int32 below, instead of an undefined
  // conversion.
  if (!std::isfinite(celsius)) return 0;
  double whole = std::trunc(static_cast<double>(celsius));
  if (whole < std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max()) return 0;
  // Negative degrees wrap in 16 bits: -3.7 truncates to -3, which is kept as 65533.
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(whole));
}

}  // namespace

// The duration is cut down to whole milliseconds, so 1500us becomes 1.
std::uint64_t TimeoutMillis(Duration timeout) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return static_cast<std::uint64_t>(ms);
}

void InitLogger() { init_logger(); }

// ---- Adapter

Adapter::Adapter(std::shared_ptr<AdapterHandle> handle) : handle_(std::move(handle)) {}

Adapter::~Adapter() { Close(); }

// Returns an error naming hciN when the library gives no handle, so a caller never holds an
// Adapter without a handle.
Result<std::unique_ptr<Adapter>> Adapter::NewAdapter(std::uint8_t adapter_id, std::uint8_t max_connections) {
  ::Adapter* handle = adapter_new(adapter_id, max_connections);
  if (handle == nullptr) return Error(Format("cannot open the Bluetooth adapter hci%d", adapter_id));
  return std::unique_ptr<Adapter>(new Adapter(std::make_shared<AdapterHandle>(handle)));
}

// Hands out a copy of the shared handle under the lock, so a concurrent Close cannot free the
// adapter while the caller still uses it; it is empty after Close.
std::shared_ptr<AdapterHandle> Adapter::Handle() {
  std::lock_guard lock(mu_);
  return handle_;
}

std::uint8_t Adapter::ID() {
  auto handle = Handle();
  // After Close the id reads as 0.
  return handle ? adapter_get_id(handle->get()) : 0;
}

Result<std::unique_ptr<Endpoint>> Adapter::NewEndpoint(const std::string& address) {
  auto handle = Handle();
  ::Endpoint* endpoint = handle ? adapter_new_endpoint(handle->get(), address.c_str()) : nullptr;
  if (endpoint == nullptr) return Error(Format("cannot acquire an exclusive access of %s", address));
  // The endpoint keeps its own copy of the adapter handle, which holds the library adapter until
  // the endpoint is released.
  return std::make_unique<Endpoint>(endpoint, address, std::move(handle));
}

// The handle is taken out under the lock but dropped outside it, so the library free never runs
// while mu_ is held.
void Adapter::Close() {
  std::shared_ptr<AdapterHandle> handle;
  {
    std::lock_guard lock(mu_);
    handle.swap(handle_);
  }
  // The library adapter goes once its last endpoint is gone too.
}

// ---- Endpoint

// One call on the handle: null after Close. The last call to leave a closed endpoint frees it.
class Endpoint::Use {
 public:
  // Once closed_ is set, no new call can take the handle; otherwise the in-flight count rises
  // under the same lock that Close checks.
  explicit Use(Endpoint& e) : e_(e) {
    std::lock_guard lock(e_.mu_);
    if (e_.closed_) return;
    handle_ = e_.handle_;
    ++e_.in_flight_;
  }
  ~Use() {
    // Only a Use that counted itself in leaves, so a Use made after Close changes nothing.
    if (handle_ != nullptr) e_.Leave();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ::Endpoint* get() const { return handle_; }

 private:
  Endpoint& e_;
  ::Endpoint* handle_ = nullptr;
};

Endpoint::Endpoint(::Endpoint* handle, std::string address, std::shared_ptr<AdapterHandle> adapter)
    : address_(std::move(address)), handle_(handle), adapter_(std::move(adapter)) {}

Endpoint::~Endpoint() { Close(); }

// A second Close, or the destructor after Close, returns at once. With calls in flight the handle
// stays valid and the last Leave frees it.
void Endpoint::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return;
  closed_ = true;
  if (in_flight_ > 0) return;  // the last call to leave frees the handle
  Release(lock);
}

void Endpoint::Leave() {
  std::unique_lock lock(mu_);
  // Runs Release only when this was the last call and Close has already been called; otherwise the
  // endpoint stays open.
  if (--in_flight_ == 0 && closed_) Release(lock);
}

// The handle and the adapter reference are taken under the lock and freed after it is dropped. The
// local adapter copy outlives endpoint_free, so the library adapter can only be freed after the
// endpoint.
void Endpoint::Release(std::unique_lock<std::mutex>& lock) {
  ::Endpoint* handle = std::exchange(handle_, nullptr);
  std::shared_ptr<AdapterHandle> adapter = std::move(adapter_);
  lock.unlock();
  endpoint_free(handle);
}

bool Endpoint::IsReady() {
  Use use(*this);
  return use.get() != nullptr && endpoint_is_ready(use.get());
}

std::int8_t Endpoint::Rssi() {
  Use use(*this);
  // A closed endpoint reports 127.
  return use.get() != nullptr ? endpoint_get_rssi(use.get()) : std::int8_t{127};
}

Result<binding::TrapReason> Endpoint::TrapReason() {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  // A null record means the endpoint has nothing to report yet, which is given as NotReadyError
  // rather than an unexpected result.
  Owned<::TrapReason, trap_reason_free> trap(endpoint_get_trap_reason(use.get()));
  if (!trap) return NotReadyError();
  return binding::TrapReason{trap->machine_on, trap->machine_off, trap->samples_ready, trap->log_events_ready};
}

binding::Stats Endpoint::Stats() {
  Use use(*this);
  // A closed endpoint reports all-zero counters instead of an error.
  if (use.get() == nullptr) return {};
  EndpointStats s = endpoint_get_stats(use.get());
  return binding::Stats{s.bytes_sent, s.bytes_received, s.total_bytes_sent, s.total_bytes_received};
}

bool Endpoint::Disconnect() {
  Use use(*this);
  return use.get() != nullptr && endpoint_disconnect(use.get());
}

Result<EndpointInfo> Endpoint::Info(Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  Owned<::EndpointInfo, info_free> info(endpoint_info(use.get(), TimeoutMillis(timeout), &status));
  // The status is checked before the record, so a mapped failure wins even when a record came
  // back.
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  if (!info) return UnexpectedResultError();
  EndpointInfo out;
  out.UUID = CopyBytes(info->uuid, info->uuid_length);
  out.Name = CopyText(info->name);
  out.EndpointType = CopyText(info->endpoint_type);
  // Revision and sensors are optional in the record; a null pointer leaves them empty in the
  // result.
  if (info->revision != nullptr) {
    out.Revision = {CopyText(info->revision->name), CopyText(info->revision->hw_revision),
                    CopyText(info->revision->fw_version)};
  }
  if (info->sensors != nullptr) {
    for (std::size_t i = 0; i < info->sensors_length; ++i) {
      const SensorInfo& s = info->sensors[i];
      out.Sensors.push_back({s.num, s.sensor_type, s.axis});
    }
  }
  out.DriverVersion = CopyText(info->driver_version);
  return out;
}

Result<EndpointStatus> Endpoint::Status(Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  Owned<::EndpointStatus, status_free> record(endpoint_status(use.get(), TimeoutMillis(timeout), &status));
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  if (!record) return UnexpectedResultError();
  return EndpointStatus{record->battery_mv, std::chrono::seconds(record->uptime_sec), record->temperature};
}

// Shared by Sleep and SleepNow. The duration goes through the same 16-bit seconds encoding the
// configuration keys use, and the result is read back as the integer the library call takes.
Error Endpoint::Code(std::uint8_t (*call)(::Endpoint*, std::uint16_t, std::uint64_t), Duration duration,
                     Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint16_t seconds = ReadUint16(EncodeSeconds16(duration));
  // "Not supported" is a failure too: the endpoint did not go to sleep.
  return StatusError(call(use.get(), seconds, TimeoutMillis(timeout)), kUpToNotSupported);
}

Error Endpoint::Sleep(Duration duration, Duration timeout) { return Code(endpoint_sleep, duration, timeout); }

Error Endpoint::SleepNow(Duration duration, Duration timeout) { return Code(endpoint_sleep_now, duration, timeout); }

// highest_mapped sets which status codes StatusError turns into errors for this key. A record
// whose own status is 0 counts as an unexpected result even when the call status passed.
Result<Bytes> Endpoint::Cfg(std::uint8_t key, bool set, const Bytes& data, Duration timeout,
                            std::uint8_t highest_mapped) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  Owned<EndpointCfgResult, cfg_free> result(endpoint_cfg(use.get(), key, set, data.empty() ? nullptr : data.data(),
                                                         static_cast<std::uint8_t>(data.size()), TimeoutMillis(timeout),
                                                         &status));
  if (Error e = StatusError(status, highest_mapped); !e.ok()) return e;
  if (!result || result->status == 0) return UnexpectedResultError();
  return CopyBytes(result->result, result->result_length);
}

namespace {

template <typename T, typename F>
Result<T> Then(Result<Bytes> bytes, F read) {
  if (!bytes.ok()) return bytes.error();
  return read(*bytes);
}

// Decodes a 16-bit count of whole seconds from the payload.
Duration Seconds(const Bytes& b) { return std::chrono::seconds(ReadUint16(b)); }

}  // namespace

Result<std::uint16_t> Endpoint::SampleFreq(Duration timeout) {
  return Then<std::uint16_t>(Cfg(CFG_KEY_SAMPLE_FREQ, false, {}, timeout, kUpToBadParams), ReadUint16);
}
Result<Duration> Endpoint::SampleDuration(Duration timeout) {
  return Then<Duration>(Cfg(CFG_KEY_SAMPLE_DURATION, false, {}, timeout, kUpToBadParams), Seconds);
}
Result<Duration> Endpoint::S2SDuration(Duration timeout) {
  return Then<Duration>(Cfg(CFG_KEY_S2S, false, {}, timeout, kUpToBadParams), Seconds);
}
Result<Timestamp> Endpoint::Clock(Duration timeout) {
  return Then<Timestamp>(Cfg(CFG_KEY_CLOCK, false, {}, timeout, kUpToBadParams), ReadTime);
}
// The motion detection, ADXL362 and sample-sensor keys use kUpToNotSupported, so an endpoint
// without the feature gives an error rather than a payload to decode.
Result<MotionDetectionCfg> Endpoint::GetMotionDetectionCfg(Duration timeout) {
  return Then<MotionDetectionCfg>(Cfg(CFG_KEY_MOTION_DETECTION, false, {}, timeout, kUpToNotSupported),
                                  DecodeMotionDetection);
}
Result<Adxl362Cfg> Endpoint::GetAdxl362Cfg(Duration timeout) {
  return Then<Adxl362Cfg>(Cfg(CFG_KEY_ADXL362, false, {}, timeout, kUpToNotSupported), DecodeAdxl362);
}
Result<SampleSensorsCfg> Endpoint::GetSampleSensorsCfg(Duration timeout) {
  return Then<SampleSensorsCfg>(Cfg(CFG_KEY_SAMPLE_SENSORS, false, {}, timeout, kUpToNotSupported),
                                DecodeSampleSensors);
}
Result<std::uint16_t> Endpoint::SetSampleFreq(std::uint16_t freq, Duration timeout) {
  return Then<std::uint16_t>(Cfg(CFG_KEY_SAMPLE_FREQ, true, EncodeUint16(freq), timeout, kUpToBadParams), ReadUint16);
}
Result<Duration> Endpoint::SetSampleDuration(Duration duration, Duration timeout) {
  return Then<Duration>(Cfg(CFG_KEY_SAMPLE_DURATION, true, EncodeSeconds16(duration), timeout, kUpToBadParams),
                        Seconds);
}
Result<Duration> Endpoint::SetS2SDuration(Duration duration, Duration timeout) {
  return Then<Duration>(Cfg(CFG_KEY_S2S, true, EncodeSeconds16(duration), timeout, kUpToBadParams), Seconds);
}
Result<Timestamp> Endpoint::SetClock(const Timestamp& time, Duration timeout) {
  return Then<Timestamp>(Cfg(CFG_KEY_CLOCK, true, EncodeTime(time), timeout, kUpToBadParams), ReadTime);
}
Result<MotionDetectionCfg> Endpoint::SetMotionDetectionCfg(const MotionDetectionCfg& cfg, Duration timeout) {
  return Then<MotionDetectionCfg>(
      Cfg(CFG_KEY_MOTION_DETECTION, true, EncodeMotionDetection(cfg), timeout, kUpToNotSupported),
      DecodeMotionDetection);
}
Result<Adxl362Cfg> Endpoint::SetAdxl362Cfg(const Adxl362Cfg& cfg, Duration timeout) {
  return Then<Adxl362Cfg>(Cfg(CFG_KEY_ADXL362, true, EncodeAdxl362(cfg), timeout, kUpToNotSupported), DecodeAdxl362);
}
Result<SampleSensorsCfg> Endpoint::SetSampleSensorsCfg(const SampleSensorsCfg& cfg, Duration timeout) {
  return Then<SampleSensorsCfg>(Cfg(CFG_KEY_SAMPLE_SENSORS, true, EncodeSampleSensors(cfg), timeout, kUpToNotSupported),
                                DecodeSampleSensors);
}

Result<binding::Sample> Endpoint::Sample(std::uint8_t sensor, bool newest, Duration timeout, bool compression) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  // The clock starts before the library call, so ConsumptionTime covers the whole transfer.
  auto started = std::chrono::steady_clock::now();
  std::uint8_t status = 0;
  Owned<::Sample, sample_free> record(
      endpoint_get_sample(use.get(), sensor, newest, compression, TimeoutMillis(timeout), &status));
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  if (!record) return UnexpectedResultError();
  binding::Sample out;
  out.Time = TimeFromUnixNanos(static_cast<std::int64_t>(record->timestamp));
  out.ConsumptionTime = std::chrono::steady_clock::now() - started;
  out.Sensor = record->sensor;
  out.Freq = record->freq;
  out.Temperature = WholeDegrees(record->temperature_celsius);
  out.Overflow = record->overflow;
  out.Underrun = record->underrun;
  out.Status = record->status;
  std::string line =
      Format("\nEP %v - sample.Freq = %v, sample.Status = %v, sample.Overflow = %v, sample.Underrun = %v\n", address_,
             out.Freq, out.Status, out.Overflow, out.Underrun);
  std::fputs(line.c_str(), stdout);
  out.Data = CopyBytes(record->data, record->data_length);
  return out;
}

Result<binding::LogEvent> Endpoint::LogEvent(Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  Owned<EndpointLogEvent, log_event_free> record(endpoint_get_log_event(use.get(), TimeoutMillis(timeout), &status));
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  // cmd_error equal to 1 marks a failed command even when the status byte passed.
  if (!record || record->cmd_error == 1) return UnexpectedResultError();
  binding::LogEvent out;
  out.EventID = record->event_id;
  // The endpoint's millisecond count, taken times 1000 as nanoseconds.
  out.TimeStamp = TimeFromUnixNanos(static_cast<std::int64_t>(record->timestamp_ms * 1000));
  // Bit 0 of event_status is Overflow and bit 1 is IsLast; the other bits are ignored.
  out.Overflow = (record->event_status & 1) != 0;
  out.IsLast = (record->event_status & 2) != 0;
  out.Data = CopyBytes(record->data, record->data_length);
  return out;
}

// Shared by the calls that return only a flag and a status: the flag is returned only when the
// status does not map to an error.
Result<bool> Endpoint::Flag(bool (*call)(::Endpoint*, std::uint64_t, std::uint8_t*), Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  bool flag = call(use.get(), TimeoutMillis(timeout), &status);
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  return flag;
}

Result<bool> Endpoint::DeleteSample(std::uint8_t sensor, const Timestamp& time, Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  bool deleted = endpoint_delete_sample(use.get(), sensor, static_cast<std::uint64_t>(UnixNanos(time)),
                                        TimeoutMillis(timeout), &status);
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  return deleted;
}

Result<bool> Endpoint::DeleteAllSamples(Duration timeout) { return Flag(endpoint_delete_all_samples, timeout); }
Result<bool> Endpoint::ChipErase(Duration timeout) { return Flag(endpoint_chip_erase, timeout); }
Result<bool> Endpoint::Reboot(Duration timeout) { return Flag(endpoint_reboot, timeout); }
Result<bool> Endpoint::SampleNow(Duration timeout) { return Flag(endpoint_sample_now, timeout); }

Result<bool> Endpoint::Dfu(const Bytes& image, const Bytes& digest, Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  // Empty image or digest buffers are passed as null pointers, with sizes cast to 32 bits.
  bool ok = endpoint_dfu(use.get(), image.empty() ? nullptr : image.data(), static_cast<std::uint32_t>(image.size()),
                         digest.empty() ? nullptr : digest.data(), static_cast<std::uint32_t>(digest.size()),
                         TimeoutMillis(timeout), &status);
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  return ok;
}

namespace {

// Both reading and setting the work mode go through one library call; set chooses which, and mode
// is ignored when reading.
Result<std::uint16_t> WorkModeCall(::Endpoint* handle, bool set, std::uint16_t mode, Duration timeout,
                                   std::uint8_t highest_mapped) {
  std::uint8_t status = 0;
  Owned<::WorkMode, work_mode_free> record(endpoint_work_mode(handle, set, mode, TimeoutMillis(timeout), &status));
  if (Error e = StatusError(status, highest_mapped); !e.ok()) return e;
  if (!record || record->status == 0) return UnexpectedResultError();
  return record->work_mode;
}

}  // namespace

Result<std::uint16_t> Endpoint::WorkMode(Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  return WorkModeCall(use.get(), false, 0, timeout, kUpToBadParams);
}

// Setting uses kUpToNotSupported, so an endpoint that cannot change its mode reports an error,
// while reading uses only kUpToBadParams.
Result<std::uint16_t> Endpoint::SetWorkMode(std::uint16_t mode, Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  return WorkModeCall(use.get(), true, mode, timeout, kUpToNotSupported);
}

Result<std::uint8_t> Endpoint::ProdLifeCycle(Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t status = 0;
  Owned<::ProdLifeCycle, prod_lifecycle_free> record(
      endpoint_get_prod_lifecycle(use.get(), TimeoutMillis(timeout), &status));
  if (Error e = StatusError(status, kUpToBadParams); !e.ok()) return e;
  if (!record || !record->success) return UnexpectedResultError();
  return record->stage;
}

// This call returns a bare status code. SUCCESS is the only success; any other code that
// StatusError does not map is still turned into an unexpected result rather than taken as success.
Error Endpoint::SetProdLifeCycle(std::uint8_t stage, Duration timeout) {
  Use use(*this);
  if (use.get() == nullptr) return AlreadyClosedError();
  std::uint8_t code = endpoint_set_prod_lifecycle(use.get(), stage, TimeoutMillis(timeout));
  if (code == errors::SUCCESS) return Error();
  Error e = StatusError(code, kUpToBadParams);
  return e.ok() ? UnexpectedResultError() : e;
}

}  // namespace tyvo::binding
