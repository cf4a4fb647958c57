// The header of one sample slot as the endpoint reports it, and the choice of the slot to
// download.
//
// Header data (little-endian): time value low and high halves (4 + 4), size (4), temperature
// (2), then the frequency as a 16-bit integer (layout versions 0 and 1) or an IEEE single (2
// and later), the status word (2) and, from version 1 on, the CRC-32 polynomial and CRC (4+4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tyvo::sample_info {

enum GetInfoVersion : uint16_t { GET_INFO_VER_0_LEGACY = 0, GET_INFO_VER_1 = 1, GET_INFO_VER_2 = 2 };

inline constexpr size_t kMaxSlots = 16;

// Slots per sensor: 16 for sensor 4, 8 for every other.
inline uint8_t max_num_of_samples(uint8_t sensor) { return sensor == 4 ? 16 : 8; }

struct Timestamp {
  uint32_t hi = 0;
  uint32_t lo = 0;

  uint64_t value() const { return uint64_t{hi} << 32 | lo; }
};

struct SampleInfo {
  Timestamp timestamp;
  uint32_t size = 0;  // 0: empty slot
  uint16_t temperature = 0;
  float freq = 0;
  uint16_t status = 0;      // bit 0 overflow, bit 1 underrun
  uint32_t crc32_poly = 0;  // 0: the sample carries no CRC
  uint32_t crc32 = 0;
};

// How much of its layout a header reply carried.
enum class HeaderFit {
  Complete,
  WithoutCrc,  // everything but the CRC fields that its version announces
  TooShort,    // not even the fields every version has
};

struct ParsedHeader {
  HeaderFit fit = HeaderFit::TooShort;
  SampleInfo info;
};

ParsedHeader parse(std::span<const uint8_t> data, uint16_t version);

// The slot of the newest (or oldest) stored sample, the lowest slot on equal time values;
// none when every slot is empty.
std::optional<size_t> get_best_sample_index(std::span<const SampleInfo> slots, bool newest);

}  // namespace tyvo::sample_info
