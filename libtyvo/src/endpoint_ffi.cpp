// The endpoint functions of the C interface: each checks its handle and buffers, calls one
// operation of the endpoint and turns the outcome into a C record and a status code.
#include <cstring>
#include <string>

#include "libtyvo/include/tyvo.h"
#include "libtyvo/src/errors.h"
#include "libtyvo/src/ffi_handles.h"
#include "libtyvo/src/ffi_records.h"
#include "libtyvo/src/log.h"

namespace {

using tyvo::errors::Result;

constexpr const char* kEndpointFfiTarget = "tyvo::ffi::endpoint_ffi";

// Every status write goes through here, so a NULL status pointer is accepted by every function
// that takes one.
void put(uint8_t* status, uint8_t code) {
  if (status != nullptr) *status = code;
}

// The error's code, or SUCCESS.
template <class T>
uint8_t code_of(const Result<T>& result) {
  // The error's get_type value is passed on unchanged as the C status code.
  if (result) return SUCCESS;
  return result.error()->get_type();
}

// The C record of a successful result, or NULL with the error's code.
template <class T>
auto record(Result<T> result, uint8_t* status) -> decltype(tyvo::ffi::to_c(result.value())) {
  put(status, code_of(result));
  if (!result) return nullptr;
  return tyvo::ffi::to_c(result.value());
}

// A successful reply of false and a failure both return false; only the status tells them apart.
// For example, false with SUCCESS is a reply of false, while false with TIMEOUT is a time-out.
bool flag(Result<bool> result, uint8_t* status) {
  put(status, code_of(result));
  return result && *result;
}

tyvo::bytes::Bytes copy(const uint8_t* data, size_t length) {
  // An empty buffer is built without reading data, so NULL with length 0 is accepted. Callers
  // reject NULL with a nonzero length before getting here.
  if (length == 0) return {};
  return tyvo::bytes::Bytes(data, data + length);
}

}  // namespace

extern "C" {

// NULL is accepted, because delete of a null pointer does nothing.
void endpoint_free(Endpoint* endpoint) { delete endpoint; }

bool endpoint_is_ready(Endpoint* endpoint) { return endpoint != nullptr && endpoint->object->is_ready(); }

TrapReason* endpoint_get_trap_reason(Endpoint* endpoint) {
  if (endpoint == nullptr) return nullptr;
  auto reason = endpoint->object->get_trap_reason();
  return reason ? tyvo::ffi::to_c(*reason) : nullptr;
}

char* endpoint_get_address(Endpoint* endpoint) {
  if (endpoint == nullptr) return nullptr;
  const std::string& address = endpoint->object->address();
  // A C string would end at the first NUL byte, so such an address is refused with a warning
  // rather than returned cut short.
  if (address.find('\0') != std::string::npos) {
    tyvo::log::warn(kEndpointFfiTarget, "could not get string! ", endpoint->object->get_object_path());
    return nullptr;
  }
  return tyvo::ffi::new_c_text(address);
}

int8_t endpoint_get_rssi(Endpoint* endpoint) {
  // 127 stands for "no reading", both for a NULL handle and when get_rssi gives none.
  if (endpoint == nullptr) return 127;
  return endpoint->object->get_rssi().value_or(127);
}

EndpointInfo* endpoint_info(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  // A NULL handle returns NULL and leaves *status unwritten; a failed call writes its code through
  // record.
  if (endpoint == nullptr) return nullptr;
  return record(endpoint->object->info(timeout_ms), status);
}

EndpointStatus* endpoint_status(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return nullptr;
  return record(endpoint->object->status(timeout_ms), status);
}

uint8_t endpoint_sleep(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms) {
  // Functions that return a status code give BAD_PARAMS for a NULL handle, so a missing handle
  // never reads as SUCCESS.
  if (endpoint == nullptr) return BAD_PARAMS;
  return code_of(endpoint->object->sleep(sleep_time_sec, timeout_ms));
}

EndpointCfgResult* endpoint_cfg(Endpoint* endpoint, uint8_t key, bool set_get, const uint8_t* data, uint8_t data_length,
                                uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return nullptr;
  // NULL with a nonzero length is refused before any command is sent. NULL with length 0 is an
  // empty value, as a get uses.
  if (data == nullptr && data_length != 0) {
    put(status, BAD_PARAMS);
    return nullptr;
  }
  return record(endpoint->object->cfg(key, set_get, copy(data, data_length), timeout_ms), status);
}

Sample* endpoint_get_sample(Endpoint* endpoint, uint8_t sensor, bool newest_oldest, bool compression,
                            uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return nullptr;
  return record(endpoint->object->get_sample(sensor, newest_oldest, compression, timeout_ms), status);
}

bool endpoint_delete_sample(Endpoint* endpoint, uint8_t sensor, uint64_t timestamp, uint64_t timeout_ms,
                            uint8_t* status) {
  if (endpoint == nullptr) return false;
  return flag(endpoint->object->delete_sample(sensor, timestamp, timeout_ms), status);
}

bool endpoint_delete_all_samples(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return false;
  return flag(endpoint->object->delete_all_samples(timeout_ms), status);
}

bool endpoint_dfu(Endpoint* endpoint, const uint8_t* data, uint32_t data_length, const uint8_t* sha256,
                  uint32_t sha256_length, uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return false;
  // Each buffer is checked on its own, so a valid image with a NULL, nonzero-length digest is
  // still refused.
  if ((data == nullptr && data_length != 0) || (sha256 == nullptr && sha256_length != 0)) {
    put(status, BAD_PARAMS);
    return false;
  }
  return flag(endpoint->object->dfu(copy(data, data_length), copy(sha256, sha256_length), timeout_ms), status);
}

WorkMode* endpoint_work_mode(Endpoint* endpoint, bool set_get, uint16_t work_mode, uint64_t timeout_ms,
                             uint8_t* status) {
  if (endpoint == nullptr) return nullptr;
  return record(endpoint->object->work_mode(set_get, work_mode, timeout_ms), status);
}

bool endpoint_chip_erase(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return false;
  return flag(endpoint->object->chip_erase(timeout_ms), status);
}

bool endpoint_reboot(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return false;
  return flag(endpoint->object->reboot(timeout_ms), status);
}

bool endpoint_sample_now(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return false;
  return flag(endpoint->object->sample_now(timeout_ms), status);
}

uint8_t endpoint_sleep_now(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms) {
  if (endpoint == nullptr) return BAD_PARAMS;
  return code_of(endpoint->object->sleep_now(sleep_time_sec, timeout_ms));
}

EndpointLogEvent* endpoint_get_log_event(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  // Unlike the other record functions, a NULL handle here writes NOT_READY into the status.
  if (endpoint == nullptr) {
    put(status, NOT_READY);
    return nullptr;
  }
  auto result = endpoint->object->get_log_event(timeout_ms);
  if (!result) {
    put(status, code_of(result));
    return nullptr;
  }
  const auto& event = *result;
  // On success, the status written is the record's own status field, not SUCCESS, so an empty
  // event queue shows as a non-success status while a record is still returned.
  put(status, event.status);
  return tyvo::ffi::to_c(event);
}

EndpointStats endpoint_get_stats(Endpoint* endpoint) {
  // A NULL handle gives all-zero counters.
  if (endpoint == nullptr) return EndpointStats{0, 0, 0, 0};
  return tyvo::ffi::to_c(endpoint->object->get_stats());
}

bool endpoint_disconnect(Endpoint* endpoint) { return endpoint != nullptr && endpoint->object->disconnect(); }

uint8_t endpoint_set_prod_lifecycle(Endpoint* endpoint, uint8_t stage, uint64_t timeout_ms) {
  if (endpoint == nullptr) return BAD_PARAMS;
  return code_of(endpoint->object->set_prod_lifecycle(stage, timeout_ms));
}

ProdLifeCycle* endpoint_get_prod_lifecycle(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  if (endpoint == nullptr) return nullptr;
  return record(endpoint->object->get_prod_lifecycle(timeout_ms), status);
}

}  // extern "C"
