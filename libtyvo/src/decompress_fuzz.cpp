// The heatshrink decoder on arbitrary streams: whole, and sunk in small uneven pieces; both
// must give the same output, bounded by the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "libtyvo/heatshrink/heatshrink_decoder.h"
#include "libtyvo/src/decompress.h"

namespace {

// One cap serves both decoders, so a stream that expands past it is refused whole and cut short in
// pieces.
constexpr size_t kCap = 1 << 20;

tyvo::bytes::Bytes decode_in_pieces(std::span<const uint8_t> input) {
  using namespace tyvo::heatshrink;
  HeatshrinkDecoder decoder;
  tyvo::bytes::Bytes out;
  // A 7-byte poll buffer splits the output into many small polls.
  uint8_t buffer[7];
  auto drain = [&] {
    for (;;) {
      size_t produced = 0;
      const auto res = decoder.poll(buffer, sizeof buffer, &produced);
      out.insert(out.end(), buffer, buffer + produced);
      // Polling stops once output passes the cap, so an expanding stream cannot grow the output
      // without bound.
      if (res == HSD_poll_res::Empty || out.size() > kCap) return;
    }
  };
  size_t piece = 1;
  while (!input.empty() && out.size() <= kCap) {
    size_t consumed = 0;
    decoder.sink(input.data(), std::min(piece, input.size()), &consumed);
    input = input.subspan(consumed);
    // Piece sizes cycle 1, 2, ..., 13, 1, ..., so the sinks split the input at shifting points.
    piece = piece % 13 + 1;
    drain();
  }
  while (out.size() <= kCap && decoder.finish() == HSD_finish_res::More) drain();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const auto whole = tyvo::decompress::decompress_buffer(input, kCap);
  const auto pieces = decode_in_pieces(input);
  // Whenever the whole decode succeeds, the piecewise output must match it byte for byte.
  if (whole && *whole != pieces) std::abort();
  // A failed whole decode is accepted only when the piecewise output ran past the cap. So any
  // stream that stays within the cap must decode whole without failing.
  if (!whole && pieces.size() <= kCap) std::abort();
  return 0;
}
