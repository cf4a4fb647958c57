/*
 * Decodes the 16-byte identity record. The first three bytes must equal kMagic; then version,
 * serial, revision, codes, day and reserved follow at fixed offsets, with multi-byte fields
 * little-endian. A foreign magic yields the default record, while a matching magic with another
 * version is decoded but marked unsupported.
 */
#include "nodeprom/eeprom_record.h"

#include <algorithm>

namespace tyvo::nodeprom {

namespace {

constexpr std::array<char, 3> kMagic = {'Q', 'R', 'V'};
constexpr int64_t kEpoch2000 = 946684800;  // 1 January 2000, 00:00 UTC
constexpr int64_t kSecondsPerDay = 86400;

uint16_t Little16(std::span<const uint8_t, kRecordSize> bytes, size_t at) {
  // Bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t Little32(std::span<const uint8_t, kRecordSize> bytes, size_t at) {
  // Bytes 78 56 34 12 give 0x12345678.
  return static_cast<uint32_t>(Little16(bytes, at)) | static_cast<uint32_t>(Little16(bytes, at + 2)) << 16;
}

}  // namespace

EepromRecord DefaultRecord() {
  return EepromRecord{.magic = kMagic,
                      .version = kKnownRecordVersion,
                      .serial = 0,
                      .hw_rev_major = 2,
                      .hw_rev_minor = 0,
                      .mfr_code = 0,
                      .asm_line = 0,
                      .asm_day = 0,
                      .reserved = 0};
}

DecodedRecord DecodeRecord(std::span<const uint8_t, kRecordSize> bytes) {
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return {RecordStatus::kForeign, DefaultRecord()};
  }
  const EepromRecord record{.magic = kMagic,
                            .version = bytes[3],
                            .serial = Little32(bytes, 4),
                            .hw_rev_major = bytes[8],
                            .hw_rev_minor = bytes[9],
                            .mfr_code = bytes[10],
                            .asm_line = bytes[11],
                            .asm_day = Little16(bytes, 12),
                            .reserved = Little16(bytes, 14)};
  // The version is checked only after the magic matches, so a foreign block never reports
  // kUnsupportedVersion.
  const RecordStatus status =
      record.version == kKnownRecordVersion ? RecordStatus::kValid : RecordStatus::kUnsupportedVersion;
  return {status, record};
}

// kSecondsPerDay is 64-bit, so the product cannot overflow: day 1 gives 946684800 + 86400 =
// 946771200.
int64_t AssemblyTime(uint16_t asm_day) { return kEpoch2000 + kSecondsPerDay * asm_day; }

}  // namespace tyvo::nodeprom
