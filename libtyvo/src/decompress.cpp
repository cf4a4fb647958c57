#include "libtyvo/src/decompress.h"

#include <algorithm>
#include <array>

#include "libtyvo/heatshrink/heatshrink_decoder.h"

namespace tyvo::decompress {

using heatshrink::HSD_finish_res;
using heatshrink::HSD_poll_res;
using heatshrink::HSD_sink_res;

namespace {

// One poll's output. Nothing reads past what a poll produced, so it is not cleared between polls.
using PollBuffer = std::array<uint8_t, heatshrink::kPollBufferSize>;

// Polls until the decoder wants more input; false on a decoder error or past the cap.
bool drain(heatshrink::HeatshrinkDecoder& decoder, PollBuffer& chunk, bytes::Bytes& output, size_t max_output) {
  for (;;) {
    size_t produced = 0;
    const HSD_poll_res res = decoder.poll(chunk.data(), chunk.size(), &produced);
    if (res != HSD_poll_res::More && res != HSD_poll_res::Empty) return false;
    if (produced > max_output - output.size()) return false;
    output.insert(output.end(), chunk.begin(), chunk.begin() + produced);
    if (res == HSD_poll_res::Empty) return true;
  }
}

}  // namespace

std::optional<bytes::Bytes> decompress_buffer(std::span<const uint8_t> compressed, size_t max_output,
                                              size_t size_hint) {
  heatshrink::HeatshrinkDecoder decoder;
  decoder.reset();
  PollBuffer chunk;  // filled by the decoder before any read
  bytes::Bytes output;
  output.reserve(std::min(size_hint, max_output));
  while (!compressed.empty()) {
    size_t consumed = 0;
    const HSD_sink_res res = decoder.sink(compressed.data(), compressed.size(), &consumed);
    if (res != HSD_sink_res::Ok && res != HSD_sink_res::Full) return std::nullopt;
    compressed = compressed.subspan(consumed);
    if (!drain(decoder, chunk, output, max_output)) return std::nullopt;
  }
  for (;;) {
    const HSD_finish_res res = decoder.finish();
    if (res == HSD_finish_res::Done) return output;
    if (res != HSD_finish_res::More) return std::nullopt;
    if (!drain(decoder, chunk, output, max_output)) return std::nullopt;
  }
}

}  // namespace tyvo::decompress
