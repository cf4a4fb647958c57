// Incremental decoder of the endpoints' heatshrink (LZSS) bitstream.
//
// Bits are read most significant first. A tag bit 1 is followed by one literal byte; a tag bit
// 0 by a back-reference: the index (distance - 1) in kWindowBits bits, then the count
// (length - 1) in kLookaheadBits bits. The window starts zero-filled, so a reference reaching
// before the first byte yields zeros. Bits left over at the end of the input are padding.
//
// The caller drives it as the endpoints' reference decoder is driven: reset, then sink input
// and poll output in turns, then finish (polling again while finish says More).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef TYVO_HEATSHRINK_LOOKAHEAD_BITS
#define TYVO_HEATSHRINK_LOOKAHEAD_BITS 4
#endif

namespace tyvo::heatshrink {

inline constexpr unsigned kWindowBits = 10;
inline constexpr unsigned kLookaheadBits = TYVO_HEATSHRINK_LOOKAHEAD_BITS;
inline constexpr size_t kInputBufferSize = 32;
inline constexpr size_t kPollBufferSize = 1024;

static_assert(kLookaheadBits >= 1 && kLookaheadBits < kWindowBits, "look-ahead must be 1 to 9 bits");

enum class HSD_sink_res : int { Ok = 0, Full = 1, ErrorNull = -1 };
enum class HSD_poll_res : int { Empty = 0, More = 1, ErrorNull = -1, ErrorUnknown = -2 };
enum class HSD_finish_res : int { Done = 0, More = 1, ErrorNull = -1 };

class HeatshrinkDecoder {
 public:
  HeatshrinkDecoder() { reset(); }

  // Forgets all input and output and zero-fills the window.
  void reset();

  // Copies as many bytes as the 32-byte input buffer has room for; `consumed` tells how many.
  // Full (nothing taken) when the buffer has no room left.
  HSD_sink_res sink(const uint8_t* input, size_t size, size_t* consumed);

  // Decodes into `output` until it is full (More) or the input buffer runs dry (Empty).
  HSD_poll_res poll(uint8_t* output, size_t size, size_t* produced);

  // Done when every input byte has been decoded and no output is pending; More otherwise.
  HSD_finish_res finish() const;

 private:
  enum class Step : uint8_t { Tag, Literal, Index, Count };

  // Takes `width` bits from the accumulator, refilling it from the input buffer; false when
  // the input runs out first (the bits gathered so far stay for the next call).
  bool take_bits(unsigned width, uint32_t* value);
  void emit(uint8_t byte, uint8_t* output, size_t* produced);

  static constexpr size_t kWindowSize = size_t{1} << kWindowBits;

  std::array<uint8_t, kInputBufferSize> input_{};
  size_t input_size_ = 0;
  size_t input_index_ = 0;
  uint32_t bits_ = 0;
  unsigned bit_count_ = 0;
  Step step_ = Step::Tag;
  uint16_t distance_ = 0;
  uint16_t pending_copy_ = 0;
  std::array<uint8_t, kWindowSize> window_{};
  size_t head_ = 0;
};

}  // namespace tyvo::heatshrink
