// Incremental decoder of the endpoints' heatshrink (LZSS) bitstream.
//
// Bits are read most significant first. A tag bit 1 is followed by one literal byte; a tag bit
// 0 by a back-reference: the index (distance - 1) in kWindowBits bits, then the count
// (length - 1) in kLookaheadBits bits. The window starts zero-filled, so a reference reaching
// before the first byte yields zeros. Bits left over at the end of the input are padding.
//
// The caller drives it as the endpoints' reference decoder is driven: reset, then sink input
// and poll output in turns, then finish (polling again while finish says More).
//
// Bits go from the input buffer into a 64-bit accumulator as soon as there is room, so a whole
// token is usually decoded in one go; a back-reference is copied in one tight loop.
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

  // Done when every input token has been decoded and no output is pending (bits too few for
  // a token are padding); More otherwise.
  HSD_finish_res finish() const;

 private:
  enum class Step : uint8_t { Tag, Literal, Index, Count };

  // Moves input bytes into the accumulator while it has room for a whole byte.
  void refill();
  // The next `width` bits of the accumulator, which holds at least that many.
  uint32_t take(unsigned width);
  // One step of a token whose bits may arrive in several sinks; false when the accumulator
  // holds too few bits for it (the input buffer is then empty).
  bool step(uint8_t* output, size_t* produced);
  // Decodes whole tokens while the input holds them and the output has room; a back-reference
  // longer than the room left stays pending. Returns the new output count.
  size_t decode_tokens(uint8_t* output, size_t size, size_t produced);
  // Whether the accumulator holds the rest of a token from the current step on.
  bool token_ready() const;
  void emit(uint8_t byte, uint8_t* output, size_t* produced);
  // Copies up to `room` bytes of the pending back-reference.
  void copy(uint8_t* output, size_t room, size_t* produced);
  // Copies `count` bytes from `distance` back in the window to `out` and to the window at
  // `head`; the caller moves the head on.
  void copy_back(uint8_t* out, size_t head, size_t distance, size_t count);

  static constexpr size_t kWindowSize = size_t{1} << kWindowBits;
  static constexpr size_t kWindowMask = kWindowSize - 1;
  static constexpr unsigned kLiteralTokenBits = 1 + 8;
  static constexpr unsigned kReferenceTokenBits = 1 + kWindowBits + kLookaheadBits;

  std::array<uint8_t, kInputBufferSize> input_{};
  size_t input_size_ = 0;
  size_t input_index_ = 0;
  uint64_t bits_ = 0;  // the low bit_count_ bits are unread
  unsigned bit_count_ = 0;
  Step step_ = Step::Tag;
  uint16_t distance_ = 0;
  uint16_t pending_copy_ = 0;
  std::array<uint8_t, kWindowSize> window_{};
  size_t head_ = 0;
};

}  // namespace tyvo::heatshrink
