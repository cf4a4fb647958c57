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
std::optional<bytes::Bytes> decompress_buffer(std::span<const uint8_t> compressed, size_t max_output = kMaxOutput);

}  // namespace tyvo::decompress
