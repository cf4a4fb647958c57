#include "libs/base/quote.h"

#include <cstddef>
#include <iterator>

namespace tyvo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length (2 to 4) of the well-formed UTF-8 sequence that `text` starts with, with its code
// point in `code`; 0 when it starts with none.
std::size_t DecodeUtf8(std::string_view text, char32_t& code) {
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  char32_t least;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default:
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
  }
}

struct CodeRange {
  char32_t first;
  char32_t last;
};

// clang-format off
constexpr CodeRange kPrintable[] = {
#include "libs/base/printable_table.inc"
};
// clang-format on

// Whether the character is shown as it is: a letter, mark, number, punctuation, symbol or the
// ASCII space. Format characters (U+200B, U+202E, U+FEFF, ...), the other spaces, separators,
// private use and unassigned code points are not.
bool IsPrintable(char32_t code) {
  std::size_t low = 0;
  std::size_t high = std::size(kPrintable);
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (kPrintable[middle].last < code) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < std::size(kPrintable) && kPrintable[low].first <= code;
}

// \uXXXX, or \UXXXXXXXX past the Basic Multilingual Plane.
void AppendCodeEscape(std::string& out, char32_t code) {
  const int digits = code > 0xffff ? 8 : 4;
  out += digits == 8 ? "\\U" : "\\u";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
}

void AppendEscaped(std::string& out, std::string_view text, bool quoted) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t plain = at;
    while (plain < text.size()) {
      auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c >= 0x7f || c == '\\' || (quoted && c == '"')) break;
      ++plain;
    }
    out.append(text, at, plain - at);
    at = plain;
    if (at == text.size()) break;
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else {
        AppendByteEscape(out, byte);
      }
      ++at;
      continue;
    }
    char32_t code;
    std::size_t length = DecodeUtf8(text.substr(at), code);
    if (length == 0) {
      AppendByteEscape(out, byte);
      ++at;
    } else {
      if (!IsPrintable(code)) {
        AppendCodeEscape(out, code);
      } else {
        out.append(text, at, length);
      }
      at += length;
    }
  }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) { AppendEscaped(out, text, false); }

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, false);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  AppendEscaped(out, text, true);
  out += '"';
  return out;
}

}  // namespace tyvo
