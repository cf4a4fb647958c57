// Standard base64 with padding (RFC 4648), the form JSON gives to byte fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tyvo {

std::string Base64Encode(std::string_view bytes);
// nullopt for anything but canonical padded base64.
std::optional<std::string> Base64Decode(std::string_view text);
// The same into `out`, replacing its contents; false (and `out` unspecified) for anything but
// canonical padded base64.
bool Base64DecodeInto(std::string_view text, std::string& out);

}  // namespace tyvo
