// Texts made from endpoint bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tyvo::text {

// Each non-zero byte taken as the character of that code (1 to 255), encoded as UTF-8.
std::string from_char_codes(std::span<const uint8_t> data);

// The bytes as text when they are well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF); none otherwise.
std::optional<std::string> from_utf8(std::span<const uint8_t> data);

}  // namespace tyvo::text
