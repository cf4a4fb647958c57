/*
 * Implements the library's C functions against a scripted fake, so the binding can be tested
 * without hardware. FakeLibrary is a process-wide singleton: tests Reset it and script endpoints
 * by address. Each C call maps its opaque handle to a FakeEndpoint, records the call there and
 * answers from the scripted replies and fields. Every record handed out is entered in a ledger
 * under a kind, and the *_free functions remove it; releasing an unknown pointer or the wrong kind
 * is counted rather than freed, so tests can check Outstanding and WrongReleases.
 */
#include "libtyvo/binding/testing/fake_tyvo.h"

#include <cstdlib>
#include <cstring>

namespace tyvo::binding::fake {
namespace {

template <typename T>
T* NewRecord(const char* kind) {
  // calloc zeroes the record, so any pointer field not filled later stays null and freeing it does
  // nothing. The ledger entry is what the matching *_free function checks later.
  T* record = static_cast<T*>(std::calloc(1, sizeof(T)));
  FakeLibrary::Get().Handed(record, kind);
  return record;
}

// An array as the library hands it out: NULL for an empty one.
std::uint8_t* NewArray(const Bytes& bytes) {
  // An empty array gives null with no allocation, and callers pair it with a zero length.
  if (bytes.empty()) return nullptr;
  auto* out = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

char* NewText(const std::string& text) {
  // Copies the terminating zero as well, hence size + 1.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Records the call and gives the endpoint's script, or null for a NULL handle.
std::shared_ptr<FakeEndpoint> Enter(::Endpoint* handle, Call call) {
  auto ep = FakeLibrary::Get().Of(handle);
  if (!ep) return nullptr;
  // The hook receives only the call name, and it runs before ep->mu is taken and before the call
  // is appended to calls.
  if (ep->on_call) ep->on_call(call.name);
  std::lock_guard lock(ep->mu);
  ep->calls.push_back(std::move(call));
  return ep;
}

Reply ReplyOf(const FakeEndpoint& ep, const std::string& name) {
  // A name with no scripted reply gets a default-constructed Reply.
  auto it = ep.replies.find(name);
  return it != ep.replies.end() ? it->second : Reply{};
}

void SetStatus(std::uint8_t* status, std::uint8_t value) {
  if (status != nullptr) *status = value;
}

// The reply of a command returning a flag.
bool FlagCall(::Endpoint* e, const char* name, std::uint64_t timeout_ms, std::uint8_t* status) {
  auto ep = Enter(e, {.name = name, .timeout_ms = timeout_ms});
  if (!ep) return false;
  Reply r = ReplyOf(*ep, name);
  SetStatus(status, r.status);
  // A true result needs both a zero status and the script's flag; a nonzero status gives false
  // even when flag is set.
  return r.status == 0 && ep->flag;
}

}  // namespace

FakeLibrary& FakeLibrary::Get() {
  // A function-local static, built once on first use and shared by the test and every C entry
  // point.
  static FakeLibrary library;
  return library;
}

void FakeLibrary::Reset() {
  std::lock_guard lock(mu_);
  // handles_ is left alone, so the memory behind old handles stays allocated and a new handle
  // never reuses an old address. A stale handle then finds nothing in endpoints_ or adapters_.
  // Scripts that a test holds through shared_ptr survive the clear.
  refuse_adapters = false;
  locked_addresses.clear();
  logger_initialised = false;
  ledger_.clear();
  wrong_releases_ = 0;
  adapters_.clear();
  endpoints_.clear();
  by_address_.clear();
}

// Only looks up: unlike Script it never creates, and returns null for an address nobody scripted
// or opened.
std::shared_ptr<FakeEndpoint> FakeLibrary::Endpoint(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = by_address_.find(address);
  return it != by_address_.end() ? it->second : nullptr;
}

std::shared_ptr<FakeEndpoint> FakeLibrary::Script(const std::string& address) {
  std::lock_guard lock(mu_);
  // Creates the script on first use, so a test can set replies before the binding opens the
  // address; NewEndpoint later finds and reuses this same object.
  auto& ep = by_address_[address];
  if (!ep) {
    ep = std::make_shared<FakeEndpoint>();
    ep->address = address;
  }
  return ep;
}

int FakeLibrary::Outstanding() {
  std::lock_guard lock(mu_);
  // Counts the records handed out and not yet released, address strings included.
  return static_cast<int>(ledger_.size());
}

int FakeLibrary::WrongReleases() {
  std::lock_guard lock(mu_);
  return wrong_releases_;
}

int FakeLibrary::AdaptersLive() {
  std::lock_guard lock(mu_);
  return static_cast<int>(adapters_.size());
}

int FakeLibrary::EndpointsLive() {
  std::lock_guard lock(mu_);
  return static_cast<int>(endpoints_.size());
}

std::shared_ptr<FakeEndpoint> FakeLibrary::Of(::Endpoint* handle) {
  std::lock_guard lock(mu_);
  auto it = endpoints_.find(handle);
  return it != endpoints_.end() ? it->second : nullptr;
}

void FakeLibrary::Handed(const void* p, const char* kind) {
  std::lock_guard lock(mu_);
  ledger_[p] = kind;
}

bool FakeLibrary::Released(const void* p, const char* kind) {
  std::lock_guard lock(mu_);
  auto it = ledger_.find(p);
  // A pointer never handed out, already released, or handed out as another kind counts as a wrong
  // release, and the caller leaves it unfreed.
  if (it == ledger_.end() || it->second != kind) {
    ++wrong_releases_;
    return false;
  }
  ledger_.erase(it);
  return true;
}

::Adapter* FakeLibrary::NewAdapter(std::uint8_t id) {
  std::lock_guard lock(mu_);
  if (refuse_adapters) return nullptr;
  // Each handle is the address of its own one-byte heap object. The fake never reads through it;
  // it only needs distinct addresses to key adapters_ and endpoints_.
  handles_.push_back(std::make_unique<char>());
  auto* a = reinterpret_cast<::Adapter*>(handles_.back().get());
  adapters_[a] = id;
  return a;
}

bool FakeLibrary::FreeAdapter(::Adapter* a) {
  std::lock_guard lock(mu_);
  // An unknown adapter is counted as a wrong release, yet the call still returns true, and
  // endpoints opened on it stay live.
  if (adapters_.erase(a) == 0) ++wrong_releases_;
  return true;
}

std::uint8_t FakeLibrary::AdapterId(::Adapter* a) {
  std::lock_guard lock(mu_);
  auto it = adapters_.find(a);
  // Unknown adapters read as id 0.
  return it != adapters_.end() ? it->second : 0;
}

::Endpoint* FakeLibrary::NewEndpoint(::Adapter* a, const std::string& address) {
  std::lock_guard lock(mu_);
  // Opening fails for an unknown adapter, for an address a test put in locked_addresses, or for an
  // address already open through another live handle. Freeing that handle makes the address
  // available again.
  if (adapters_.count(a) == 0 || locked_addresses.count(address) != 0) return nullptr;
  for (auto& [handle, ep] : endpoints_) {
    if (ep->address == address) return nullptr;  // the address lock is held by another handle
  }
  // Reuses any script made earlier by Script, keeping whatever the test set on it.
  auto& ep = by_address_[address];
  if (!ep) {
    ep = std::make_shared<FakeEndpoint>();
    ep->address = address;
  }
  handles_.push_back(std::make_unique<char>());
  auto* e = reinterpret_cast<::Endpoint*>(handles_.back().get());
  endpoints_[e] = ep;
  return e;
}

void FakeLibrary::FreeEndpoint(::Endpoint* e) {
  std::lock_guard lock(mu_);
  auto it = endpoints_.find(e);
  if (it == endpoints_.end()) {
    ++wrong_releases_;
    return;
  }
  // The freed flag stays visible to a test holding the script after the handle has left
  // endpoints_.
  it->second->freed = true;
  endpoints_.erase(it);
}

}  // namespace tyvo::binding::fake

using tyvo::binding::fake::Call;
using tyvo::binding::fake::Enter;
using tyvo::binding::fake::FakeLibrary;
using tyvo::binding::fake::FlagCall;
using tyvo::binding::fake::NewArray;
using tyvo::binding::fake::NewRecord;
using tyvo::binding::fake::NewText;
using tyvo::binding::fake::ReplyOf;
using tyvo::binding::fake::SetStatus;

extern "C" {

const char DRIVER_VERSION[] = "02.01.2001";

// The second argument is ignored.
Adapter* adapter_new(uint8_t adapter_id, uint8_t) { return FakeLibrary::Get().NewAdapter(adapter_id); }

Endpoint* adapter_new_endpoint(Adapter* adapter, const char* addr) {
  if (adapter == nullptr) return nullptr;
  return FakeLibrary::Get().NewEndpoint(adapter, addr);
}

// A null or unknown adapter reads as id 0.
uint8_t adapter_get_id(Adapter* adapter) { return adapter != nullptr ? FakeLibrary::Get().AdapterId(adapter) : 0; }

void adapter_free(Adapter* adapter) {
  if (adapter != nullptr) FakeLibrary::Get().FreeAdapter(adapter);
}

void endpoint_free(Endpoint* endpoint) {
  if (endpoint != nullptr) FakeLibrary::Get().FreeEndpoint(endpoint);
}

bool endpoint_is_ready(Endpoint* endpoint) {
  auto ep = FakeLibrary::Get().Of(endpoint);
  // An unknown handle reads as not ready.
  return ep && ep->ready;
}

TrapReason* endpoint_get_trap_reason(Endpoint* endpoint) {
  auto ep = FakeLibrary::Get().Of(endpoint);
  // Returns null when no trap is scripted; otherwise returns a ledger-tracked copy that the caller
  // frees with trap_reason_free.
  if (!ep || !ep->trap) return nullptr;
  auto* record = NewRecord<TrapReason>("trap_reason");
  *record = *ep->trap;
  return record;
}

char* endpoint_get_address(Endpoint* endpoint) {
  auto ep = FakeLibrary::Get().Of(endpoint);
  if (!ep) return nullptr;
  char* text = NewText(ep->address);
  // The string is entered in the ledger as its own kind, so only address_free releases it.
  FakeLibrary::Get().Handed(text, "address");
  return text;
}

int8_t endpoint_get_rssi(Endpoint* endpoint) {
  auto ep = FakeLibrary::Get().Of(endpoint);
  // An unknown handle gives 127.
  return ep ? ep->rssi : 127;
}

EndpointInfo* endpoint_info(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  auto ep = Enter(endpoint, {.name = "endpoint_info", .timeout_ms = timeout_ms});
  if (!ep) return nullptr;
  auto r = ReplyOf(*ep, "endpoint_info");
  // The status is written before the record check. A reply can therefore report a status and
  // return null, or return a record alongside a nonzero status.
  SetStatus(status, r.status);
  if (!r.record) return nullptr;
  // Only the top record enters the ledger. The strings, revision and arrays inside it are plain
  // allocations that info_free releases along with it.
  auto* info = NewRecord<EndpointInfo>("info");
  const auto& s = ep->info;
  info->uuid = NewArray(s.uuid);
  info->uuid_length = static_cast<uint8_t>(s.uuid.size());
  info->name = NewText(s.name);
  info->endpoint_type = NewText(s.endpoint_type);
  info->revision = static_cast<Revision*>(std::calloc(1, sizeof(Revision)));
  info->revision->name = NewText(s.rev_name);
  info->revision->hw_revision = NewText(s.hw_revision);
  info->revision->fw_version = NewText(s.fw_version);
  if (!s.sensors.empty()) {
    // The scripted sensors are copied bytewise, so their element type must have the same layout as
    // SensorInfo. With no sensors the pointer stays null from calloc.
    info->sensors = static_cast<SensorInfo*>(std::malloc(s.sensors.size() * sizeof(SensorInfo)));
    std::memcpy(info->sensors, s.sensors.data(), s.sensors.size() * sizeof(SensorInfo));
  }
  info->sensors_length = static_cast<uint8_t>(s.sensors.size());
  info->driver_version = NewText(s.driver_version);
  return info;
}

EndpointStatus* endpoint_status(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  auto ep = Enter(endpoint, {.name = "endpoint_status", .timeout_ms = timeout_ms});
  if (!ep) return nullptr;
  auto r = ReplyOf(*ep, "endpoint_status");
  SetStatus(status, r.status);
  if (!r.record) return nullptr;
  auto* record = NewRecord<EndpointStatus>("status");
  *record = ep->status;
  return record;
}

static uint8_t CodeCall(Endpoint* endpoint, const char* name, uint16_t seconds, uint64_t timeout_ms) {
  // These commands have no status out-parameter; the result is the script's code, or 0 for an
  // unknown handle.
  auto ep = Enter(endpoint, {.name = name, .timeout_ms = timeout_ms, .value = seconds});
  return ep ? ep->code : 0;
}

uint8_t endpoint_sleep(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms) {
  return CodeCall(endpoint, "endpoint_sleep", sleep_time_sec, timeout_ms);
}

uint8_t endpoint_sleep_now(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms) {
  return CodeCall(endpoint, "endpoint_sleep_now", sleep_time_sec, timeout_ms);
}

EndpointCfgResult* endpoint_cfg(Endpoint* endpoint, uint8_t key, bool set_get, const uint8_t* data, uint8_t data_length,
                                uint64_t timeout_ms, uint8_t* status) {
  // Copies the caller's data_length bytes into the recorded call.
  tyvo::binding::fake::Bytes written(data, data + data_length);
  auto ep =
      Enter(endpoint, {.name = "endpoint_cfg", .timeout_ms = timeout_ms, .key = key, .set = set_get, .data = written});
  if (!ep) return nullptr;
  auto by_key = ep->cfg_replies.find(key);
  // A reply scripted for this key takes precedence over the general endpoint_cfg reply.
  auto r = by_key != ep->cfg_replies.end() ? by_key->second : ReplyOf(*ep, "endpoint_cfg");
  SetStatus(status, r.status);
  if (!r.record) return nullptr;
  auto* record = NewRecord<EndpointCfgResult>("cfg");
  // With no scripted cfg_result, the written bytes are echoed back. For example, writing 0x1F 0x00
  // yields a result of 0x1F 0x00.
  const auto& result = ep->cfg_result.empty() ? written : ep->cfg_result;
  record->result = NewArray(result);
  record->result_length = static_cast<uint8_t>(result.size());
  record->status = ep->cfg_status;
  return record;
}

Sample* endpoint_get_sample(Endpoint* endpoint, uint8_t sensor, bool newest_oldest, bool compression,
                            uint64_t timeout_ms, uint8_t* status) {
  // The sensor is recorded as key and the newest_oldest flag as set.
  auto ep = Enter(endpoint, {.name = "endpoint_get_sample",
                             .timeout_ms = timeout_ms,
                             .key = sensor,
                             .set = newest_oldest,
                             .compression = compression});
  if (!ep) return nullptr;
  auto r = ReplyOf(*ep, "endpoint_get_sample");
  SetStatus(status, r.status);
  if (!r.record) return nullptr;
  auto* record = NewRecord<Sample>("sample");
  const auto& s = ep->sample;
  record->timestamp = s.timestamp;
  record->sensor = s.sensor;
  record->freq = s.freq;
  record->temperature_celsius = s.temperature;
  record->overflow = s.overflow;
  record->underrun = s.underrun;
  record->status = s.status;
  record->data = NewArray(s.data);
  record->data_length = static_cast<uint32_t>(s.data.size());
  return record;
}

bool endpoint_delete_sample(Endpoint* endpoint, uint8_t sensor, uint64_t timestamp, uint64_t timeout_ms,
                            uint8_t* status) {
  // Follows the same rule as FlagCall, but records the sensor and timestamp with the call.
  auto ep =
      Enter(endpoint, {.name = "endpoint_delete_sample", .timeout_ms = timeout_ms, .key = sensor, .value = timestamp});
  if (!ep) return false;
  auto r = ReplyOf(*ep, "endpoint_delete_sample");
  SetStatus(status, r.status);
  return r.status == 0 && ep->flag;
}

bool endpoint_delete_all_samples(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  return FlagCall(endpoint, "endpoint_delete_all_samples", timeout_ms, status);
}

bool endpoint_dfu(Endpoint* endpoint, const uint8_t* data, uint32_t data_length, const uint8_t* sha256,
                  uint32_t sha256_length, uint64_t timeout_ms, uint8_t* status) {
  // Both the image and the digest are copied into the call for the test to inspect.
  auto ep = Enter(endpoint, {.name = "endpoint_dfu",
                             .timeout_ms = timeout_ms,
                             .data = tyvo::binding::fake::Bytes(data, data + data_length),
                             .digest = tyvo::binding::fake::Bytes(sha256, sha256 + sha256_length)});
  if (!ep) return false;
  auto r = ReplyOf(*ep, "endpoint_dfu");
  SetStatus(status, r.status);
  return r.status == 0 && ep->flag;
}

WorkMode* endpoint_work_mode(Endpoint* endpoint, bool set_get, uint16_t work_mode, uint64_t timeout_ms,
                             uint8_t* status) {
  auto ep =
      Enter(endpoint, {.name = "endpoint_work_mode", .timeout_ms = timeout_ms, .set = set_get, .value = work_mode});
  if (!ep) return nullptr;
  auto r = ReplyOf(*ep, "endpoint_work_mode");
  SetStatus(status, r.status);
  if (!r.record) return nullptr;
  auto* record = NewRecord<WorkMode>("work_mode");
  *record = ep->work_mode;
  // For a set whose scripted record has a nonzero status, the requested mode is echoed back. For
  // example, scripting work_mode 1 with status 2 and then setting 3 returns 3. Otherwise the
  // scripted mode comes back unchanged.
  if (set_get && ep->work_mode.status != 0) record->work_mode = work_mode;
  return record;
}

bool endpoint_chip_erase(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  return FlagCall(endpoint, "endpoint_chip_erase", timeout_ms, status);
}

bool endpoint_reboot(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  return FlagCall(endpoint, "endpoint_reboot", timeout_ms, status);
}

bool endpoint_sample_now(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  return FlagCall(endpoint, "endpoint_sample_now", timeout_ms, status);
}

EndpointLogEvent* endpoint_get_log_event(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  auto ep = Enter(endpoint, {.name = "endpoint_get_log_event", .timeout_ms = timeout_ms});
  // Unlike the other commands, an unknown handle here still writes status 1.
  if (!ep) {
    SetStatus(status, 1);
    return nullptr;
  }
  auto r = ReplyOf(*ep, "endpoint_get_log_event");
  if (!r.record) {
    SetStatus(status, r.status);
    return nullptr;
  }
  // A nonzero reply status takes precedence. With a zero reply status, the log event's own status
  // is what the caller sees.
  SetStatus(status, r.status != 0 ? r.status : ep->log_event.status);
  auto* record = NewRecord<EndpointLogEvent>("log_event");
  const auto& s = ep->log_event;
  record->event_id = s.event_id;
  record->timestamp_ms = s.timestamp_ms;
  record->event_status = s.event_status;
  record->data = NewArray(s.data);
  record->data_length = static_cast<uint32_t>(s.data.size());
  record->cmd_error = s.cmd_error;
  return record;
}

EndpointStats endpoint_get_stats(Endpoint* endpoint) {
  auto ep = FakeLibrary::Get().Of(endpoint);
  // Returned by value; an unknown handle gives a zeroed EndpointStats.
  return ep ? ep->stats : EndpointStats{};
}

bool endpoint_disconnect(Endpoint* endpoint) {
  // Only records the call, and returns true for any known handle.
  auto ep = Enter(endpoint, {.name = "endpoint_disconnect"});
  return ep != nullptr;
}

uint8_t endpoint_set_prod_lifecycle(Endpoint* endpoint, uint8_t stage, uint64_t timeout_ms) {
  // The stage is recorded as key, and the result is the script's code.
  auto ep = Enter(endpoint, {.name = "endpoint_set_prod_lifecycle", .timeout_ms = timeout_ms, .key = stage});
  return ep ? ep->code : 0;
}

ProdLifeCycle* endpoint_get_prod_lifecycle(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status) {
  auto ep = Enter(endpoint, {.name = "endpoint_get_prod_lifecycle", .timeout_ms = timeout_ms});
  if (!ep) return nullptr;
  auto r = ReplyOf(*ep, "endpoint_get_prod_lifecycle");
  SetStatus(status, r.status);
  if (!r.record) return nullptr;
  auto* record = NewRecord<ProdLifeCycle>("prod_lifecycle");
  *record = ep->prod_lifecycle;
  return record;
}

// Only sets a flag that tests can read.
void init_logger(void) { FakeLibrary::Get().logger_initialised = true; }

// Only a record the ledger knows is freed, so a second release is counted instead of crashing.
static bool Release(const void* p, const char* kind) { return p != nullptr && FakeLibrary::Get().Released(p, kind); }

void trap_reason_free(TrapReason* r) {
  if (Release(r, "trap_reason")) std::free(r);
}

void info_free(EndpointInfo* info) {
  // When the ledger rejects the pointer, nothing inside the record is touched either. Otherwise
  // every nested allocation is released, and freeing the null ones does nothing.
  if (!Release(info, "info")) return;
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

void status_free(EndpointStatus* s) {
  if (Release(s, "status")) std::free(s);
}

void cfg_free(EndpointCfgResult* cfg) {
  if (!Release(cfg, "cfg")) return;
  // The result array is null when the result was empty.
  std::free(cfg->result);
  std::free(cfg);
}

void sample_free(Sample* s) {
  if (!Release(s, "sample")) return;
  std::free(s->data);
  std::free(s);
}

void work_mode_free(WorkMode* w) {
  if (Release(w, "work_mode")) std::free(w);
}

void log_event_free(EndpointLogEvent* e) {
  if (!Release(e, "log_event")) return;
  std::free(e->data);
  std::free(e);
}

void prod_lifecycle_free(ProdLifeCycle* p) {
  if (Release(p, "prod_lifecycle")) std::free(p);
}

void address_free(char* address) {
  // Freed only if the ledger lists it as an address.
  if (Release(address, "address")) std::free(address);
}

}  // extern "C"
