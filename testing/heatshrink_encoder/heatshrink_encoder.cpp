/*
 * Produces heatshrink streams. BitstreamWriter packs a tag bit and then either eight literal bits
 * or a distance and a count of the window and look-ahead widths, most significant bit first.
 * encode indexes each position by its first two bytes in chains that run newest first. At each
 * position it greedily takes the longest match found within kChainSteps links and kMaxDistance
 * bytes.
 */
#include "testing/heatshrink_encoder/heatshrink_encoder.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace tyvo::testing::heatshrink {

void BitstreamWriter::put_bits(uint32_t value, unsigned width) {
  // Bits leave value from bit width-1 down to bit 0, and each full byte is flushed. For example,
  // literal(0x41) on an empty writer outputs 0xA0 and leaves one bit, 1, pending.
  for (unsigned i = width; i-- > 0;) {
    pending_ = (pending_ << 1) | ((value >> i) & 1);
    if (++pending_bits_ == 8) {
      out_.push_back(static_cast<uint8_t>(pending_));
      pending_ = 0;
      pending_bits_ = 0;
    }
  }
}

void BitstreamWriter::literal(uint8_t byte) {
  put_bits(1, 1);
  put_bits(byte, 8);
}

void BitstreamWriter::backref(size_t distance, size_t count) {
  if (distance < 1 || distance > kMaxDistance || count < 1 || count > kMaxCount) {
    throw std::invalid_argument("back-reference out of range");
  }
  put_bits(0, 1);
  // Both fields are stored minus one, so the largest distance and count still fit their widths.
  put_bits(static_cast<uint32_t>(distance - 1), kWindowBits);
  put_bits(static_cast<uint32_t>(count - 1), kLookaheadBits);
}

std::vector<uint8_t> BitstreamWriter::finish() {
  if (pending_bits_ > 0) {
    put_bits(0, 8 - pending_bits_);
  }
  return std::move(out_);
}

namespace {

// Positions are chained by their first two bytes; the search walks a chain within the window.
constexpr size_t kChainSteps = 128;
constexpr size_t kNoPosition = SIZE_MAX;

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> data) {
  BitstreamWriter writer;
  // head maps each two-byte key to its latest position, previous links a position to the earlier
  // one with the same key, and kNoPosition ends a chain.
  std::vector<size_t> head(65536, kNoPosition);
  std::vector<size_t> previous(data.size(), kNoPosition);
  auto key = [&](size_t pos) { return (size_t{data[pos]} << 8) | data[pos + 1]; };
  auto remember = [&](size_t pos) {
    if (pos + 1 < data.size()) {
      previous[pos] = head[key(pos)];
      head[key(pos)] = pos;
    }
  };

  size_t pos = 0;
  while (pos < data.size()) {
    size_t best_length = 0;
    size_t best_distance = 0;
    if (pos + 1 < data.size()) {
      const size_t limit = std::min(kMaxCount, data.size() - pos);
      size_t candidate = head[key(pos)];
      for (size_t step = 0; step < kChainSteps && candidate != kNoPosition; ++step) {
        const size_t distance = pos - candidate;
        // Chains run from newer to older positions, so once one candidate is too far, every later
        // one is too.
        if (distance > kMaxDistance) break;
        size_t length = 0;
        // Overlapping copies are fine: the decoder copies byte by byte.
        while (length < limit && data[candidate + length] == data[pos + length]) ++length;
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
          if (length == limit) break;
        }
        candidate = previous[candidate];
      }
    }
    // A back-reference costs 1 + window + look-ahead bits, a literal 9: two bytes break even.
    if (best_length >= 2) {
      writer.backref(best_distance, best_length);
      // Every position the match covers is indexed as well, so later matches can start inside it.
      for (size_t i = 0; i < best_length; ++i) remember(pos + i);
      pos += best_length;
    } else {
      writer.literal(data[pos]);
      remember(pos);
      ++pos;
    }
  }
  return writer.finish();
}

}  // namespace tyvo::testing::heatshrink
