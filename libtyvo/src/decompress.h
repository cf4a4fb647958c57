// Decompression of a heatshrink-compressed sample stream.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "libtyvo/src/bytes.h"

namespace tyvo::decompress {

// A sample never decodes to more than this; a stream that does is treated as corrupt.
inline constexpr size_t kMaxOutput = size_t{8} << 20;

// The decoded bytes, or none when the decoder fails or the output would pass `max_output`.
// `size_hint`, the decoded size the sample's header announces, sets room aside at once (up to
// `max_output`) so the output is not moved as it grows; a wrong hint costs only that.
std::optional<bytes::Bytes> decompress_buffer(std::span<const uint8_t> compressed, size_t max_output = kMaxOutput,
                                              size_t size_hint = 0);

}  // namespace tyvo::decompress
