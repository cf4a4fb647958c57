/*
 * Turns configuration values into little-endian bytes and back. Encoders append each field with
 * Put, low byte first, in the order the record declares them. Decoders first check that the result
 * is at least the record's size, then read the fields in that same order with FieldReader, so the
 * two stay mirror images. Plain numbers are read byte by byte from whatever bytes are present.
 */
#include "libtyvo/binding/layouts.h"

#include <chrono>
#include <limits>

#include "libtyvo/binding/errors.h"

namespace tyvo::binding {
namespace {

// Appends the low `width` bytes of value, least significant first. For example, 20833 (0x5161)
// with width 2 appends 0x61, then 0x51.
void Put(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads fields in order from a fixed-size record.
class FieldReader {
 public:
  // It does no bounds checks, so callers must compare the span's size with the record size before
  // the first read.
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint16_t U16() {
    std::uint16_t v = static_cast<std::uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  std::uint8_t U8() { return bytes_[at_++]; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// This is the sum of the field widths: eight two-byte fields and one one-byte field, 8×2+1 = 17.
constexpr std::size_t kMotionDetectionSize = 17;
constexpr std::size_t kAdxl362Size = 4;
constexpr std::size_t kSampleSensorsSize = 2;

}  // namespace

Bytes EncodeUint16(std::uint16_t value) {
  Bytes out;
  Put(out, value, 2);
  return out;
}

Bytes EncodeSeconds16(Duration d) {
  // duration_cast truncates toward zero, so 4900 ms becomes 4 before the clamps are applied.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (seconds < 0) seconds = 0;
  if (seconds > std::numeric_limits<std::uint16_t>::max()) seconds = std::numeric_limits<std::uint16_t>::max();
  return EncodeUint16(static_cast<std::uint16_t>(seconds));
}

Bytes EncodeTime(const Timestamp& t) {
  Bytes out;
  // A negative nanosecond count keeps its two's complement bits through this cast, and ReadTime
  // casts back to signed, so the pair round-trips.
  Put(out, static_cast<std::uint64_t>(UnixNanos(t)), 8);
  return out;
}

Bytes EncodeMotionDetection(const MotionDetectionCfg& cfg) {
  Bytes out;
  Put(out, cfg.ActivityThreshold, 2);
  Put(out, cfg.ActivityTimespan, 2);
  Put(out, cfg.InactivityThreshold, 2);
  Put(out, cfg.InactivityTimespan, 2);
  Put(out, cfg.WakeupMode, 1);
  Put(out, cfg.MachineOnWindow, 2);
  Put(out, cfg.MachineOnTh, 2);
  Put(out, cfg.MotionSampleDelay, 2);
  Put(out, cfg.MotionSampleRoundUp, 2);
  return out;
}

Bytes EncodeAdxl362(const Adxl362Cfg& cfg) { return Bytes{cfg.ODR, cfg.Range, cfg.HalfBW, cfg.LowNoise}; }

Bytes EncodeSampleSensors(const SampleSensorsCfg& cfg) { return EncodeUint16(cfg.SensorsBitmap); }

std::uint64_t ReadUint64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  // Each byte is widened to 64 bits before shifting, so shifts of up to 56 cannot overflow an int.
  // For example, {0x34, 0x12, 0xFF} gives 0xFF1234.
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Keeps the low 16 bits, so {0x34, 0x12, 0xFF} gives 0x1234.
std::uint16_t ReadUint16(std::span<const std::uint8_t> bytes) { return static_cast<std::uint16_t>(ReadUint64(bytes)); }

Timestamp ReadTime(std::span<const std::uint8_t> bytes) {
  return TimeFromUnixNanos(static_cast<std::int64_t>(ReadUint64(bytes)));
}

Result<MotionDetectionCfg> DecodeMotionDetection(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMotionDetectionSize) return UnexpectedResultError();
  FieldReader r(bytes);
  MotionDetectionCfg cfg;
  cfg.ActivityThreshold = r.U16();
  cfg.ActivityTimespan = r.U16();
  cfg.InactivityThreshold = r.U16();
  cfg.InactivityTimespan = r.U16();
  cfg.WakeupMode = r.U8();
  cfg.MachineOnWindow = r.U16();
  cfg.MachineOnTh = r.U16();
  cfg.MotionSampleDelay = r.U16();
  cfg.MotionSampleRoundUp = r.U16();
  return cfg;
}

Result<Adxl362Cfg> DecodeAdxl362(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kAdxl362Size) return UnexpectedResultError();
  return Adxl362Cfg{bytes[0], bytes[1], bytes[2], bytes[3]};
}

Result<SampleSensorsCfg> DecodeSampleSensors(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSampleSensorsSize) return UnexpectedResultError();
  return SampleSensorsCfg{ReadUint16(bytes)};
}

Timestamp TimeFromUnixNanos(std::int64_t nanos) {
  return Timestamp(Timestamp::TimePoint(std::chrono::nanoseconds(nanos)));
}

std::int64_t UnixNanos(const Timestamp& t) { return t.Time().time_since_epoch().count(); }

}  // namespace tyvo::binding
