// Byte strings and bounds-checked little-endian reads of endpoint data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tyvo::bytes {

using Bytes = std::vector<uint8_t>;

// The `width` bytes at `offset` as a little-endian number; none when they are not all there.
inline std::optional<uint64_t> read_le(std::span<const uint8_t> data, size_t offset, size_t width) {
  if (offset > data.size() || data.size() - offset < width || width > 8) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) {
    value = (value << 8) | data[offset + i];
  }
  return value;
}

inline std::optional<uint16_t> read_u16(std::span<const uint8_t> data, size_t offset) {
  auto value = read_le(data, offset, 2);
  if (!value) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

inline std::optional<uint32_t> read_u32(std::span<const uint8_t> data, size_t offset) {
  auto value = read_le(data, offset, 4);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

inline std::optional<uint64_t> read_u64(std::span<const uint8_t> data, size_t offset) {
  return read_le(data, offset, 8);
}

// The leading bytes (at most eight) as a little-endian number of any length: the low bits of
// the number the bytes spell.
inline uint64_t low_bits_le(std::span<const uint8_t> data) {
  return *read_le(data, 0, data.size() < 8 ? data.size() : 8);
}

inline void append_le(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace tyvo::bytes
