#include "libs/clients/http/url_text.h"

#include "libs/base/text.h"

namespace tyvo::http {

// Keeps unreserved bytes and writes every other as "%" and two upper-case hex digits: "a/b"
// becomes "a%2Fb", a space "%20", the byte 0xFF "%FF".
std::string EscapeUrlText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so bytes above 0x7F give their high nibble, not a negative value.
    auto b = static_cast<unsigned char>(c);
    bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

Result<std::string> EscapePathSegment(std::string_view what, std::string_view text) {
  // Only the exact texts are refused; "..." or ".x" pass, escaped like any other text.
  if (text == "." || text == "..") {
    return Error(Format("invalid %s %q: a URL path segment cannot be \".\" or \"..\"", what, text));
  }
  return EscapeUrlText(text);
}

}  // namespace tyvo::http
