// A small fake of libtyvo's C interface for tests of the binding and of the BLE endpoint.
//
// Each endpoint the fake hands out plays a script: the status code and record of every kind of
// command, set by the test. Every record and text it returns is entered in a ledger, and every
// release function checks it off, so a test can prove that each was released exactly once and
// with its own function.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libtyvo/include/tyvo.h"

namespace tyvo::binding::fake {

using Bytes = std::vector<std::uint8_t>;

// One call as the fake saw it.
struct Call {
  std::string name{};
  std::uint64_t timeout_ms = 0;
  std::uint8_t key = 0;  // configuration key, sensor or stage
  bool set = false;      // set_get, newest_oldest
  bool compression = false;
  std::uint64_t value = 0;  // timestamp, sleep seconds or work mode
  Bytes data{};
  Bytes digest{};
};

struct InfoScript {
  Bytes uuid;
  std::string name, endpoint_type, driver_version = "02.01.2001";
  std::string rev_name, hw_revision, fw_version;
  std::vector<::SensorInfo> sensors;
};

struct SampleScript {
  std::uint64_t timestamp = 0;
  std::uint8_t sensor = 0;
  float freq = 0, temperature = 0;
  bool overflow = false, underrun = false;
  std::uint8_t status = 0;
  Bytes data{};
};

struct LogEventScript {
  std::uint16_t event_id = 0;
  std::uint64_t timestamp_ms = 0;
  std::uint16_t event_status = 0;
  Bytes data{};
  std::uint8_t cmd_error = 0;
  std::uint8_t status = 0;  // the record's own status, written to the status byte
};

// The script of one command kind: the status it reports and whether a record comes with it.
struct Reply {
  std::uint8_t status = 0;
  bool record = true;
};

struct FakeEndpoint {
  std::string address;
  std::atomic<bool> ready{true};
  std::int8_t rssi = -60;
  std::optional<::TrapReason> trap;
  ::EndpointStats stats{};

  std::map<std::string, Reply> replies;       // by C function name; missing means success with a record
  std::map<std::uint8_t, Reply> cfg_replies;  // endpoint_cfg by configuration key, before `replies`
  InfoScript info;
  ::EndpointStatus status{};
  SampleScript sample;
  LogEventScript log_event;
  Bytes cfg_result;             // when empty, the data of a set is echoed
  std::uint8_t cfg_status = 1;  // EndpointCfgResult.status
  ::WorkMode work_mode{0, 1};
  ::ProdLifeCycle prod_lifecycle{0, true};
  bool flag = true;       // result of the flag-returning commands
  std::uint8_t code = 0;  // result of the code-returning commands

  // Runs inside every command call, before it answers (a test can hold a call here).
  std::function<void(const std::string&)> on_call;

  std::mutex mu;  // guards calls
  std::vector<Call> calls;
  std::atomic<bool> freed{false};

  std::vector<Call> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class FakeLibrary {
 public:
  // The one fake of the process; Reset before each test.
  static FakeLibrary& Get();
  void Reset();

  bool refuse_adapters = false;
  std::set<std::string> locked_addresses;  // adapter_new_endpoint refuses these
  bool logger_initialised = false;

  // The endpoint created for `address`, once adapter_new_endpoint made it.
  std::shared_ptr<FakeEndpoint> Endpoint(const std::string& address);
  // Prepares the script of an endpoint before the code under test creates it.
  std::shared_ptr<FakeEndpoint> Script(const std::string& address);

  // Ledger: records and texts handed out and not yet released; misuse counts.
  int Outstanding();
  int WrongReleases();  // double, foreign or with another kind's function
  int AdaptersLive();
  int EndpointsLive();

  // Used by the fake's C functions.
  std::shared_ptr<FakeEndpoint> Of(::Endpoint* handle);
  void Handed(const void* p, const char* kind);
  bool Released(const void* p, const char* kind);
  ::Adapter* NewAdapter(std::uint8_t id);
  bool FreeAdapter(::Adapter* a);
  std::uint8_t AdapterId(::Adapter* a);
  ::Endpoint* NewEndpoint(::Adapter* a, const std::string& address);
  void FreeEndpoint(::Endpoint* e);

 private:
  std::mutex mu_;
  std::map<const void*, std::string> ledger_;
  int wrong_releases_ = 0;
  std::map<::Adapter*, std::uint8_t> adapters_;
  std::map<::Endpoint*, std::shared_ptr<FakeEndpoint>> endpoints_;
  std::map<std::string, std::shared_ptr<FakeEndpoint>> by_address_;
  std::vector<std::unique_ptr<char>> handles_;  // distinct addresses for the opaque handles
};

}  // namespace tyvo::binding::fake
