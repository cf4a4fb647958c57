// Encoder of the heatshrink bitstream that the endpoints send (window 10 bits, look-ahead as
// the decoder is built). `encode` compresses whole buffers; `BitstreamWriter` writes chosen
// literals and back-references so tests can build exact streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "libtyvo/heatshrink/heatshrink_decoder.h"

namespace tyvo::testing::heatshrink {

using ::tyvo::heatshrink::kLookaheadBits;
using ::tyvo::heatshrink::kWindowBits;

inline constexpr size_t kMaxDistance = size_t{1} << kWindowBits;
inline constexpr size_t kMaxCount = size_t{1} << kLookaheadBits;

// Writes tag bits, literals and back-references most significant bit first.
class BitstreamWriter {
 public:
  void literal(uint8_t byte);
  // distance 1..kMaxDistance, count 1..kMaxCount.
  void backref(size_t distance, size_t count);
  // Pads the last byte with zero bits and returns the stream.
  std::vector<uint8_t> finish();

 private:
  void put_bits(uint32_t value, unsigned width);

  std::vector<uint8_t> out_;
  uint32_t pending_ = 0;
  unsigned pending_bits_ = 0;
};

// Greedy LZSS compression of `data`; the decoder gives back exactly `data`.
std::vector<uint8_t> encode(std::span<const uint8_t> data);

}  // namespace tyvo::testing::heatshrink
