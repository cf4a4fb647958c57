/*
 * Turns endpoint bytes into std::string text: from_char_codes re-encodes each byte as a code
 * point, while from_utf8 only checks the bytes and then copies them unchanged.
 */
#include "libtyvo/src/text.h"

namespace tyvo::text {

std::string from_char_codes(std::span<const uint8_t> data) {
  std::string out;
  for (uint8_t byte : data) {
    // Zero bytes are dropped wherever they occur.
    if (byte == 0) continue;
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      // A byte from 0x80 to 0xFF becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29
      // = 0xA9.
      out.push_back(static_cast<char>(0xC0 | byte >> 6));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> from_utf8(std::span<const uint8_t> data) {
  size_t i = 0;
  auto continuation = [&](size_t at) { return at < data.size() && (data[at] & 0xC0) == 0x80; };
  while (i < data.size()) {
    const uint8_t lead = data[i];
    size_t extra = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return std::nullopt;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (!continuation(i + k)) return std::nullopt;
      code = code << 6 | (data[i + k] & 0x3F);
    }
    const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return std::nullopt;
    i += extra + 1;
  }
  // The check never alters the bytes, so zero bytes stay in and an empty input gives an empty
  // string.
  return std::string(data.begin(), data.end());
}

}  // namespace tyvo::text
