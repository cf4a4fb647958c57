// What a simulated endpoint knows and stores: identity, status, settings, log events, sample
// slots, firmware, and what its trap announces. Tests fill it before the endpoint runs and
// change it through `EndpointSim::with_state`.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/endpoint_sim/wire.h"

namespace tyvo::testing::sim {

inline constexpr uint32_t kIeeePolynomial = 0xEDB88320;  // reflected IEEE 802.3 CRC-32
inline constexpr size_t kMaxSlots = 16;

// Slots per sensor: 16 for sensor 4, 8 for the others.
inline size_t slots_of(unsigned sensor) { return sensor == 4 ? 16 : 8; }

struct StoredSample {
  uint64_t timestamp = 0;
  Bytes data;
  uint16_t temperature = 24;
  float freq = 3200.0f;
  uint16_t status = 0;                    // bit 0 overflow, bit 1 underrun
  uint32_t crc32_poly = kIeeePolynomial;  // 0: the header carries no CRC
  std::optional<uint32_t> wrong_crc32;    // reported in place of the true CRC
};

struct LogEvent {
  uint16_t id = 0;
  uint64_t timestamp_ms = 0;
  uint16_t status = 0;
  Bytes data;
};

struct SensorDescription {
  uint16_t type = 0;
  uint16_t axis = 0;
};

// What the trap announces: P0 streaming (its version), P1 compression version, P2 feature word
// (bit 2 motion detection, bit 3 sample on activity); an absent value is left out.
struct TrapContent {
  std::optional<uint16_t> stream_version = 1;
  std::optional<uint16_t> compression_version = 0;
  std::optional<uint16_t> feature_word = 0x000F;
  uint8_t flags = 0x04;        // bit 0 machine on, 1 machine off, 2 samples, 3 log events
  Bytes after_flags = {0x00};  // the rest of the trap's data
};

struct EndpointState {
  std::string name = "SIM-EP";
  std::string type = "vibration";
  std::string hw_type = "sarn_beta";
  Bytes uuid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  Bytes fw_version = {0x01, 0x02, 0x10, 0x00};
  uint32_t uptime_sec = 3600;
  uint16_t battery_mv = 3012;
  int16_t temperature = -7;
  std::vector<SensorDescription> sensors = {{1, 0}, {1, 1}, {1, 2}, {2, 0}};

  // Settings by attribute number: the 16-bit ones as two little-endian bytes, others raw.
  std::map<uint16_t, Bytes> settings;
  uint16_t work_mode = 0;
  uint8_t life_cycle = 2;
  std::deque<LogEvent> log_events;
  std::map<unsigned, std::array<std::optional<StoredSample>, kMaxSlots>> samples;

  TrapContent trap;
  // The header layout given when the node asks for none.
  uint16_t default_header_version = 1;
  size_t piece_size = 200;         // data bytes per piece reply
  size_t stream_chunk_size = 200;  // data bytes per stream chunk

  // Firmware update: the last image that passed its digest check, and updates done.
  Bytes firmware;
  int firmware_updates = 0;
  int samples_taken = 0;
  std::optional<uint16_t> slept_for;  // seconds of the last sleep request
  int reboots = 0;
};

}  // namespace tyvo::testing::sim
