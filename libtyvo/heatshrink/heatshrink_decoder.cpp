#include "libtyvo/heatshrink/heatshrink_decoder.h"

#include <algorithm>
#include <cstring>

namespace tyvo::heatshrink {

void HeatshrinkDecoder::reset() {
  input_.fill(0);
  input_size_ = 0;
  input_index_ = 0;
  bits_ = 0;
  bit_count_ = 0;
  step_ = Step::Tag;
  distance_ = 0;
  pending_copy_ = 0;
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
    std::memmove(input_.data(), input_.data() + input_index_, input_size_ - input_index_);
    input_size_ -= input_index_;
    input_index_ = 0;
  }
  const size_t room = input_.size() - input_size_;
  if (room == 0) {
    return HSD_sink_res::Full;
  }
  const size_t taken = std::min(room, size);
  if (taken > 0) {
    std::memcpy(input_.data() + input_size_, input, taken);
  }
  input_size_ += taken;
  *consumed = taken;
  return HSD_sink_res::Ok;
}

bool HeatshrinkDecoder::take_bits(unsigned width, uint32_t* value) {
  while (bit_count_ < width) {
    if (input_index_ == input_size_) {
      return false;
    }
    bits_ = (bits_ << 8) | input_[input_index_++];
    bit_count_ += 8;
  }
  bit_count_ -= width;
  *value = (bits_ >> bit_count_) & ((uint32_t{1} << width) - 1);
  bits_ &= (uint32_t{1} << bit_count_) - 1;
  return true;
}

void HeatshrinkDecoder::emit(uint8_t byte, uint8_t* output, size_t* produced) {
  window_[head_] = byte;
  head_ = (head_ + 1) & (kWindowSize - 1);
  output[(*produced)++] = byte;
}

HSD_poll_res HeatshrinkDecoder::poll(uint8_t* output, size_t size, size_t* produced) {
  if (produced == nullptr || (output == nullptr && size != 0)) {
    return HSD_poll_res::ErrorNull;
  }
  *produced = 0;
  for (;;) {
    if (*produced == size) {
      return HSD_poll_res::More;
    }
    if (pending_copy_ > 0) {
      emit(window_[(head_ - distance_) & (kWindowSize - 1)], output, produced);
      --pending_copy_;
      continue;
    }
    uint32_t value = 0;
    switch (step_) {
      case Step::Tag:
        if (!take_bits(1, &value)) return HSD_poll_res::Empty;
        step_ = value == 1 ? Step::Literal : Step::Index;
        break;
      case Step::Literal:
        if (!take_bits(8, &value)) return HSD_poll_res::Empty;
        emit(static_cast<uint8_t>(value), output, produced);
        step_ = Step::Tag;
        break;
      case Step::Index:
        if (!take_bits(kWindowBits, &value)) return HSD_poll_res::Empty;
        distance_ = static_cast<uint16_t>(value + 1);
        step_ = Step::Count;
        break;
      case Step::Count:
        if (!take_bits(kLookaheadBits, &value)) return HSD_poll_res::Empty;
        pending_copy_ = static_cast<uint16_t>(value + 1);
        step_ = Step::Tag;
        break;
      default:
        return HSD_poll_res::ErrorUnknown;
    }
  }
}

HSD_finish_res HeatshrinkDecoder::finish() const {
  // Whatever bits remain in the accumulator once the input buffer is empty are padding.
  if (input_index_ == input_size_ && pending_copy_ == 0) {
    return HSD_finish_res::Done;
  }
  return HSD_finish_res::More;
}

}  // namespace tyvo::heatshrink
