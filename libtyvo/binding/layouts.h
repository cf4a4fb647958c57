// Byte layouts of the endpoint's configuration values, all little-endian: what the binding
// writes when it sets a value and how it reads the value the endpoint gives back.
#pragma once

#include <cstdint>
#include <span>

#include "libs/base/error.h"
#include "libtyvo/binding/records.h"

namespace tyvo::binding {

Bytes EncodeUint16(std::uint16_t value);
// Whole seconds, truncated toward zero; beyond 65535 s it stays 65535 (a longer setting must
// not wrap to a short one), negative durations give 0.
Bytes EncodeSeconds16(Duration d);
// Signed 64-bit nanoseconds since the Unix epoch.
Bytes EncodeTime(const Timestamp& t);
Bytes EncodeMotionDetection(const MotionDetectionCfg& cfg);  // 17 bytes
Bytes EncodeAdxl362(const Adxl362Cfg& cfg);                  // 4 bytes
Bytes EncodeSampleSensors(const SampleSensorsCfg& cfg);      // 2 bytes

// Byte i gives bits 8i to 8i+7 for every byte present; the low 16 or 64 bits are kept, so a
// short result reads as a smaller number and excess bytes are ignored.
std::uint16_t ReadUint16(std::span<const std::uint8_t> bytes);
std::uint64_t ReadUint64(std::span<const std::uint8_t> bytes);
// Nanoseconds since the epoch, shown in local time.
Timestamp ReadTime(std::span<const std::uint8_t> bytes);
// A result shorter than the record is an UnexpectedResultError; excess bytes are ignored.
Result<MotionDetectionCfg> DecodeMotionDetection(std::span<const std::uint8_t> bytes);
Result<Adxl362Cfg> DecodeAdxl362(std::span<const std::uint8_t> bytes);
Result<SampleSensorsCfg> DecodeSampleSensors(std::span<const std::uint8_t> bytes);

// Signed nanoseconds since the epoch as a time point shown in local time.
Timestamp TimeFromUnixNanos(std::int64_t nanos);
// The instant as signed nanoseconds since the epoch, clamped to the 64-bit range.
std::int64_t UnixNanos(const Timestamp& t);

}  // namespace tyvo::binding
