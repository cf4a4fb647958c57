#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tyvo::nodeprom {

// The identity record fills the first bytes of the block of device address 0x51.
inline constexpr size_t kRecordSize = 16;
inline constexpr uint8_t kKnownRecordVersion = 1;

// The node's identity record. Multi-byte fields are little-endian in the EEPROM, and the
// record carries no checksum.
struct EepromRecord {
  std::array<char, 3> magic;
  uint8_t version;
  uint32_t serial;
  uint8_t hw_rev_major;
  uint8_t hw_rev_minor;
  uint8_t mfr_code;
  uint8_t asm_line;
  uint16_t asm_day;  // days since 1 January 2000, 00:00 UTC
  uint16_t reserved;
};

// Stands in for the record of a blank or foreign EEPROM. It lives in memory only.
EepromRecord DefaultRecord();

enum class RecordStatus {
  kValid,
  kForeign,             // the magic does not match: the default record is used
  kUnsupportedVersion,  // our magic, but a layout this program does not know
};

struct DecodedRecord {
  RecordStatus status;
  EepromRecord record;  // the default record for kForeign
};

DecodedRecord DecodeRecord(std::span<const uint8_t, kRecordSize> bytes);

// Seconds since 1970 of the midnight (UTC) that starts the given assembly day.
int64_t AssemblyTime(uint16_t asm_day);

}  // namespace tyvo::nodeprom
