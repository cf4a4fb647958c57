// Whether a text holds an ASCII control character: the configuration checks refuse such texts
// where a value goes into a line of another program (a URL, a channel name, an SSID).
#pragma once

#include <algorithm>
#include <string_view>

namespace tyvo {

// True when `text` holds a byte below 0x20 or DEL.
inline bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace tyvo
