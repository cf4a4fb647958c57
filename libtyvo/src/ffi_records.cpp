/*
 * Builds heap copies of library records as the C structs of tyvo.h, and provides the extern "C"
 * functions that release them. Every block comes from calloc, so fields not set explicitly are
 * zero. The free functions undo each shape with std::free, nested texts and arrays first, then the
 * record itself. Arrays with an 8-bit length keep at most 255 items, those with a 32-bit length at
 * most UINT32_MAX, and texts stop at their first zero byte. Allocation failure aborts, so no to_c
 * returning a pointer ever returns NULL.
 */
#include "libtyvo/src/ffi_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libtyvo/src/errors.h"

// Checked at compile time, so the C status codes and tyvo::errors cannot drift apart.
static_assert(SUCCESS == tyvo::errors::SUCCESS && NOT_READY == tyvo::errors::NOT_READY &&
              TIMEOUT == tyvo::errors::TIMEOUT && CONNECTION_LOST == tyvo::errors::CONNECTION_LOST &&
              BAD_PARAMS == tyvo::errors::BAD_PARAMS && NOT_SUPPORTED == tyvo::errors::NOT_SUPPORTED);

namespace tyvo::ffi {
namespace {

// Running out of memory while building a record ends the process.
void* allocate(size_t size) {
  // calloc zero-fills the block, which gives new_c_text its terminating NUL without a separate
  // write.
  void* memory = std::calloc(1, size);
  if (memory == nullptr) std::abort();
  return memory;
}

template <class T>
T* allocate_record() {
  return static_cast<T*>(allocate(sizeof(T)));
}

// A new array of the first `count` items, or NULL when there are none.
template <class T>
T* new_array(const T* items, size_t count) {
  // An empty sequence yields NULL without allocating; the C records expose this as NULL with
  // length 0.
  if (count == 0) return nullptr;
  auto* array = static_cast<T*>(allocate(count * sizeof(T)));
  std::memcpy(array, items, count * sizeof(T));
  return array;
}

// Arrays described by an 8-bit length keep their first 255 items.
constexpr size_t kMaxShortArray = 255;

}  // namespace

char* new_c_text(const std::string& text) {
  // The length is the shorter of size() and strlen. For "ab\0cd" with size 5, strlen is 2, so the
  // copy is "ab" followed by the zeroed byte from calloc.
  const size_t length = std::min(text.size(), std::strlen(text.c_str()));
  auto* copy = static_cast<char*>(allocate(length + 1));
  std::memcpy(copy, text.data(), length);
  return copy;
}

::TrapReason* to_c(const endpoint::TrapReason& record) {
  auto* c = allocate_record<::TrapReason>();
  *c = {record.machine_on, record.machine_off, record.samples_ready, record.log_events_ready};
  return c;
}

::EndpointInfo* to_c(const endpoint::EndpointInfo& record) {
  auto* c = allocate_record<::EndpointInfo>();
  // A 300-byte uuid keeps its first 255 bytes and records uuid_length 255.
  const size_t uuid_length = std::min(record.uuid.size(), kMaxShortArray);
  c->uuid = new_array(record.uuid.data(), uuid_length);
  c->uuid_length = static_cast<uint8_t>(uuid_length);
  c->name = new_c_text(record.name);
  c->endpoint_type = new_c_text(record.endpoint_type);
  c->revision = allocate_record<::Revision>();
  c->revision->name = new_c_text(record.revision.name);
  c->revision->hw_revision = new_c_text(record.revision.hw_revision);
  c->revision->fw_version = new_c_text(record.revision.fw_version);
  const size_t sensors_length = std::min(record.sensors.size(), kMaxShortArray);
  // The sensors are first converted to C SensorInfo items in a temporary vector, so that new_array
  // can copy them as one contiguous block.
  std::vector<::SensorInfo> sensors;
  for (size_t i = 0; i < sensors_length; ++i) {
    sensors.push_back({record.sensors[i].num, record.sensors[i].sensor_type, record.sensors[i].axis});
  }
  c->sensors = new_array(sensors.data(), sensors.size());
  c->sensors_length = static_cast<uint8_t>(sensors_length);
  c->driver_version = new_c_text(record.driver_version);
  return c;
}

::EndpointStatus* to_c(const endpoint::EndpointStatus& record) {
  auto* c = allocate_record<::EndpointStatus>();
  *c = {record.battery_mv, record.uptime_sec, record.temperature};
  return c;
}

::EndpointCfgResult* to_c(const endpoint::EndpointCfgResult& record) {
  auto* c = allocate_record<::EndpointCfgResult>();
  const size_t length = std::min(record.result.size(), kMaxShortArray);
  c->result = new_array(record.result.data(), length);
  c->result_length = static_cast<uint8_t>(length);
  c->status = record.status;
  return c;
}

::Sample* to_c(const endpoint::Sample& record) {
  auto* c = allocate_record<::Sample>();
  c->timestamp = record.timestamp;
  c->sensor = record.sensor;
  c->freq = record.freq;
  c->temperature_celsius = record.temperature_celsius;
  c->overflow = record.overflow;
  c->underrun = record.underrun;
  c->status = record.status;
  // The data is capped at UINT32_MAX so that its length fits in data_length.
  const size_t length = std::min<size_t>(record.data.size(), UINT32_MAX);
  c->data = new_array(record.data.data(), length);
  c->data_length = static_cast<uint32_t>(length);
  return c;
}

::WorkMode* to_c(const endpoint::WorkMode& record) {
  auto* c = allocate_record<::WorkMode>();
  *c = {record.work_mode, record.status};
  return c;
}

::EndpointLogEvent* to_c(const endpoint::EndpointLogEventResult& record) {
  auto* c = allocate_record<::EndpointLogEvent>();
  c->event_id = record.event_id;
  c->timestamp_ms = record.timestamp_ms;
  c->event_status = record.event_status;
  const size_t length = std::min<size_t>(record.data.size(), UINT32_MAX);
  c->data = new_array(record.data.data(), length);
  c->data_length = static_cast<uint32_t>(length);
  c->cmd_error = record.cmd_error;
  return c;
}

::ProdLifeCycle* to_c(const endpoint::ProdLifeCycle& record) {
  auto* c = allocate_record<::ProdLifeCycle>();
  *c = {record.stage, record.success};
  return c;
}

::EndpointStats to_c(const endpoint::EndpointStats& record) {
  // Returned by value, so there is nothing for the caller to free.
  return {record.bytes_sent, record.bytes_received, record.total_bytes_sent, record.total_bytes_received};
}

}  // namespace tyvo::ffi

extern "C" {

// std::free accepts NULL, so the single-block free functions need no check.
void trap_reason_free(TrapReason* trap_reason) { std::free(trap_reason); }

// These functions read fields through the pointer, so NULL is checked first. `revision` is checked
// for the same reason before its texts are released.
void info_free(EndpointInfo* info) {
  if (info == nullptr) return;
  std::free(info->uuid);
  std::free(info->name);
  std::free(info->endpoint_type);
  if (info->revision != nullptr) {
    std::free(info->revision->name);
    std::free(info->revision->hw_revision);
    std::free(info->revision->fw_version);
    std::free(info->revision);
  }
  std::free(info->sensors);
  std::free(info->driver_version);
  std::free(info);
}

void status_free(EndpointStatus* status) { std::free(status); }

void cfg_free(EndpointCfgResult* cfg) {
  if (cfg == nullptr) return;
  std::free(cfg->result);
  std::free(cfg);
}

void sample_free(Sample* sample) {
  if (sample == nullptr) return;
  std::free(sample->data);
  std::free(sample);
}

void work_mode_free(WorkMode* work_mode) { std::free(work_mode); }

void log_event_free(EndpointLogEvent* log_event) {
  if (log_event == nullptr) return;
  std::free(log_event->data);
  std::free(log_event);
}

void prod_lifecycle_free(ProdLifeCycle* prod_lifecycle) { std::free(prod_lifecycle); }

// Releases any text made by new_c_text; the tests use it that way.
void address_free(char* address) { std::free(address); }

}  // extern "C"
