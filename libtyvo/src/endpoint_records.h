// The records that endpoint commands produce inside the library. The C interface converts
// them into the C records of tyvo.h.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "libtyvo/include/tyvo.h"
#include "libtyvo/src/bytes.h"

namespace tyvo::endpoint {

using bytes::Bytes;

struct TrapReason {
  uint8_t machine_on = 0;
  uint8_t machine_off = 0;
  uint8_t samples_ready = 0;
  uint8_t log_events_ready = 0;
};

struct Revision {
  std::string name;
  std::string hw_revision;
  std::string fw_version;
};

struct SensorInfo {
  uint8_t num = 0;
  uint8_t sensor_type = 0;
  uint8_t axis = 0;
};

struct EndpointInfo {
  Bytes uuid;
  std::string name;
  std::string endpoint_type;
  Revision revision;
  std::vector<SensorInfo> sensors;
  std::string driver_version;
};

struct EndpointStatus {
  uint32_t battery_mv = 0;
  uint32_t uptime_sec = 0;
  int16_t temperature = 0;
};

struct EndpointCfgResult {
  Bytes result;
  uint8_t status = 0;
};

struct EndpointLogEventResult {
  uint16_t event_id = 0;
  uint64_t timestamp_ms = 0;
  uint16_t event_status = 0;  // bit 0 overflow, bit 1 last event
  Bytes data;
  uint8_t status = 0;
  uint8_t cmd_error = 0;
};

struct Sample {
  uint64_t timestamp = 0;
  uint8_t sensor = 0;
  float freq = 0;
  float temperature_celsius = 0;
  bool overflow = false;
  bool underrun = false;
  uint8_t status = SAMPLE_STATUS_VALID;
  Bytes data;
};

struct WorkMode {
  uint16_t work_mode = 0;
  uint8_t status = 0;
};

struct ProdLifeCycle {
  uint8_t stage = 0;
  bool success = false;
};

// Byte counters of one endpoint: the first pair counts the current connection, the totals the
// endpoint object's whole life. Sums wrap around.
struct EndpointStats {
  uint64_t bytes_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t total_bytes_sent = 0;
  uint64_t total_bytes_received = 0;

  void add_sent(uint64_t n) {
    bytes_sent += n;
    total_bytes_sent += n;
  }
  void add_received(uint64_t n) {
    bytes_received += n;
    total_bytes_received += n;
  }
  void reset() {
    bytes_sent = 0;
    bytes_received = 0;
  }
};

// A byte-count report of a live connection.
struct BytesReceived {
  uint32_t count = 0;
};
struct BytesSent {
  uint32_t count = 0;
};
using Stat = std::variant<BytesReceived, BytesSent>;

void apply(EndpointStats& stats, const Stat& stat);

// Debug forms: the record's name and its fields by name, in declaration order.
std::ostream& operator<<(std::ostream& out, const Revision& r);
std::ostream& operator<<(std::ostream& out, const SensorInfo& s);
std::ostream& operator<<(std::ostream& out, const EndpointInfo& i);
std::ostream& operator<<(std::ostream& out, const EndpointStatus& s);
std::ostream& operator<<(std::ostream& out, const EndpointCfgResult& c);
std::ostream& operator<<(std::ostream& out, const EndpointLogEventResult& e);
std::ostream& operator<<(std::ostream& out, const Sample& s);
std::ostream& operator<<(std::ostream& out, const WorkMode& w);
std::ostream& operator<<(std::ostream& out, const ProdLifeCycle& p);

}  // namespace tyvo::endpoint
