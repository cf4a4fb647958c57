/*
 * Decodes a heatshrink LZSS bitstream incrementally. `sink` fills a 32-byte input buffer, and
 * `poll` moves those bytes into a 64-bit accumulator and writes decoded bytes both to the caller's
 * output and to a ring window. Whole tokens take the fast `decode_tokens` path. When a token's
 * bits span two sinks, the `step` state machine takes over and keeps its place in `step_`. A
 * back-reference longer than the output room is kept in `distance_` and `pending_copy_`, and later
 * polls finish it before they read new bits.
 */
#include "libtyvo/heatshrink/heatshrink_decoder.h"

#include <algorithm>
#include <cstring>

namespace tyvo::heatshrink {
namespace {

// Copies between distinct buffers in 8-byte moves that the compiler inlines: a library call
// costs more than the 1 to 16 bytes of a typical back-reference.
void copy_short(uint8_t* to, const uint8_t* from, size_t count) {
  // `to` and `from` must not overlap; both helpers rely on this.
  if (count < 8) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
    return;
  }
  size_t i = 0;
  for (; i + 8 <= count; i += 8) std::memcpy(to + i, from + i, 8);
  // The tail move rewrites a few bytes the loop already wrote so it can stay one 8-byte move: for
  // count 13 the loop writes bytes 0..7, then this writes 5..12.
  if (i < count) std::memcpy(to + count - 8, from + count - 8, 8);
}

void fill_short(uint8_t* to, uint8_t byte, size_t count) {
  if (count < 8) {
    for (size_t i = 0; i < count; ++i) to[i] = byte;
    return;
  }
  // Multiplying by 0x0101... repeats the byte in each of the 8 lanes, e.g. 0xAB gives
  // 0xABABABABABABABAB.
  const uint64_t pattern = byte * uint64_t{0x0101010101010101};
  size_t i = 0;
  for (; i + 8 <= count; i += 8) std::memcpy(to + i, &pattern, 8);
  if (i < count) std::memcpy(to + count - 8, &pattern, 8);
}

}  // namespace

void HeatshrinkDecoder::reset() {
  input_.fill(0);
  input_size_ = 0;
  input_index_ = 0;
  bits_ = 0;
  bit_count_ = 0;
  step_ = Step::Tag;
  distance_ = 0;
  pending_copy_ = 0;
  // The zero window is what a reference reaching before the first output byte reads.
  window_.fill(0);
  head_ = 0;
}

HSD_sink_res HeatshrinkDecoder::sink(const uint8_t* input, size_t size, size_t* consumed) {
  if (consumed == nullptr || (input == nullptr && size != 0)) {
    return HSD_sink_res::ErrorNull;
  }
  *consumed = 0;
  // Compact the buffer so the room left is contiguous.
  if (input_index_ > 0) {
    // Drops the bytes already moved into the accumulator.
    std::memmove(input_.data(), input_.data() + input_index_, input_size_ - input_index_);
    input_size_ -= input_index_;
    input_index_ = 0;
  }
  const size_t room = input_.size() - input_size_;
  if (room == 0) {
    return HSD_sink_res::Full;
  }
  // A call with size 0 returns Ok with consumed 0.
  const size_t taken = std::min(room, size);
  if (taken > 0) {
    std::memcpy(input_.data() + input_size_, input, taken);
  }
  input_size_ += taken;
  *consumed = taken;
  return HSD_sink_res::Ok;
}

void HeatshrinkDecoder::refill() {
  // Stops at 56 so that one more byte never pushes unread bits out of the 64-bit accumulator.
  while (bit_count_ <= 56 && input_index_ < input_size_) {
    bits_ = (bits_ << 8) | input_[input_index_++];
    bit_count_ += 8;
  }
}

uint32_t HeatshrinkDecoder::take(unsigned width) {
  bit_count_ -= width;
  return static_cast<uint32_t>(bits_ >> bit_count_) & ((uint32_t{1} << width) - 1);
}

void HeatshrinkDecoder::emit(uint8_t byte, uint8_t* output, size_t* produced) {
  window_[head_] = byte;
  head_ = (head_ + 1) & kWindowMask;
  output[(*produced)++] = byte;
}

void HeatshrinkDecoder::copy_back(uint8_t* out, size_t head, size_t distance, size_t count) {
  // Unsigned wrap plus the mask lands in the ring: with head 3 and distance 5, from is 1022.
  const size_t from = (head - distance) & kWindowMask;
  const bool no_wrap = from + count <= kWindowSize && head + count <= kWindowSize;
  if (no_wrap && distance == 1) {
    fill_short(out, window_[from], count);  // a run of the last byte
    fill_short(window_.data() + head, window_[from], count);
  } else if (no_wrap && distance >= count) {
    // The source ends before the bytes this copy writes: two block copies.
    copy_short(out, window_.data() + from, count);
    copy_short(window_.data() + head, out, count);
  } else {
    // Byte by byte: the source wraps around the window or reads bytes this copy writes.
    size_t source = from;
    // Reading bytes this loop has just written repeats a short pattern: a window ending "AB", with
    // distance 2 and count 5, yields "ABABA".
    for (size_t i = 0; i < count; ++i) {
      const uint8_t byte = window_[source];
      window_[head] = byte;
      out[i] = byte;
      head = (head + 1) & kWindowMask;
      source = (source + 1) & kWindowMask;
    }
  }
}

void HeatshrinkDecoder::copy(uint8_t* output, size_t room, size_t* produced) {
  const size_t count = std::min<size_t>(pending_copy_, room);
  copy_back(output + *produced, head_, distance_, count);
  head_ = (head_ + count) & kWindowMask;
  *produced += count;
  // The rest of the reference waits for the next poll.
  pending_copy_ = static_cast<uint16_t>(pending_copy_ - count);
}

bool HeatshrinkDecoder::step(uint8_t* output, size_t* produced) {
  switch (step_) {
    case Step::Tag:
      if (bit_count_ < 1) return false;
      step_ = take(1) == 1 ? Step::Literal : Step::Index;
      return true;
    case Step::Literal:
      if (bit_count_ < 8) return false;
      emit(static_cast<uint8_t>(take(8)), output, produced);
      step_ = Step::Tag;
      return true;
    case Step::Index:
      if (bit_count_ < kWindowBits) return false;
      // The stored index is distance minus 1, so distances run from 1 to the full window.
      distance_ = static_cast<uint16_t>(take(kWindowBits) + 1);
      step_ = Step::Count;
      return true;
    case Step::Count:
      if (bit_count_ < kLookaheadBits) return false;
      // Lengths run from 1 to 2^kLookaheadBits.
      pending_copy_ = static_cast<uint16_t>(take(kLookaheadBits) + 1);
      step_ = Step::Tag;
      return true;
  }
  return false;
}

size_t HeatshrinkDecoder::decode_tokens(uint8_t* output, size_t size, size_t produced) {
  // In locals: every output store could alias the members, which would reload them each byte.
  uint64_t bits = bits_;
  unsigned count = bit_count_;
  size_t index = input_index_;
  const size_t input_size = input_size_;
  size_t head = head_;
  while (produced < size) {
    while (count <= 56 && index < input_size) {
      bits = (bits << 8) | input_[index++];
      count += 8;
    }
    // A reference token is always longer than a 9-bit literal, so this one check means either kind
    // is whole. A shorter literal left at the end is decoded through `step`.
    if (count < kReferenceTokenBits) break;
    --count;
    if (((bits >> count) & 1) != 0) {
      count -= 8;
      const auto byte = static_cast<uint8_t>(bits >> count);
      window_[head] = byte;
      head = (head + 1) & kWindowMask;
      output[produced++] = byte;
      continue;
    }
    count -= kWindowBits;
    const auto distance = static_cast<uint16_t>(((bits >> count) & ((uint64_t{1} << kWindowBits) - 1)) + 1);
    count -= kLookaheadBits;
    const auto length = static_cast<uint16_t>(((bits >> count) & ((uint64_t{1} << kLookaheadBits) - 1)) + 1);
    // The bits are already consumed, so the reference is parked rather than put back.
    if (length > size - produced) {
      distance_ = distance;  // copied by later calls as room comes
      pending_copy_ = length;
      break;
    }
    copy_back(output + produced, head, distance, length);
    head = (head + length) & kWindowMask;
    produced += length;
  }
  bits_ = bits;
  bit_count_ = count;
  input_index_ = index;
  head_ = head;
  return produced;
}

HSD_poll_res HeatshrinkDecoder::poll(uint8_t* output, size_t size, size_t* produced) {
  if (produced == nullptr || (output == nullptr && size != 0)) {
    return HSD_poll_res::ErrorNull;
  }
  size_t done = 0;
  for (;;) {
    // Checked first, so a zero-size output returns More at once. Every later path can then rely on
    // at least one byte of room.
    if (done == size) {
      *produced = done;
      return HSD_poll_res::More;
    }
    if (pending_copy_ > 0) {
      copy(output, size - done, &done);
      continue;
    }
    refill();
    // The fast path only starts on a token boundary.
    if (step_ == Step::Tag && bit_count_ >= kReferenceTokenBits) {
      done = decode_tokens(output, size, done);
      continue;
    }
    // Too few bits for a whole token: the step machine keeps its place between sinks.
    if (!step(output, &done)) {
      *produced = done;
      return HSD_poll_res::Empty;
    }
  }
}

bool HeatshrinkDecoder::token_ready() const {
  switch (step_) {
    case Step::Tag:
      if (bit_count_ == 0) return false;
      // Peeks at the unread tag bit without taking it, to know whether a literal or a reference
      // length is needed.
      return bit_count_ >= (((bits_ >> (bit_count_ - 1)) & 1) != 0 ? kLiteralTokenBits : kReferenceTokenBits);
    case Step::Literal: return bit_count_ >= 8;
    case Step::Index: return bit_count_ >= kWindowBits + kLookaheadBits;
    case Step::Count: return bit_count_ >= kLookaheadBits;
  }
  return false;
}

// A half-read literal or reference with its input exhausted counts as padding, and finish gives
// Done.
HSD_finish_res HeatshrinkDecoder::finish() const {
  // Bits too few for a token once the input buffer is empty are padding.
  if (input_index_ == input_size_ && pending_copy_ == 0 && !token_ready()) {
    return HSD_finish_res::Done;
  }
  return HSD_finish_res::More;
}

}  // namespace tyvo::heatshrink
