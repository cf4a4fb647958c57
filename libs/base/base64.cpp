#include "libs/base/base64.h"

#include <array>
#include <cstdint>

namespace tyvo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> DecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kDecode = DecodeTable();

// kQuad[k][c]: the six bits of character c at place k of a quad, shifted into place; kInvalid
// for a character outside the alphabet.
constexpr std::uint32_t kInvalid = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> QuadTables() {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 256; ++c) {
      const std::int8_t v = kDecode[c];
      tables[k][c] = v < 0 ? kInvalid : static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
  }
  return tables;
}
constexpr auto kQuad = QuadTables();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64DecodeInto(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  out.resize(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  // Every quad but the last, which may be padded. A character outside the alphabet sets the
  // flag bit above the 24 payload bits, in every one of the four tables.
  const std::size_t full = text.size() - 4;
  for (std::size_t i = 0; i < full; i += 4, to += 3) {
    const std::uint32_t n = kQuad[0][in[i]] | kQuad[1][in[i + 1]] | kQuad[2][in[i + 2]] | kQuad[3][in[i + 3]];
    if (n & kInvalid) return false;
    to[0] = static_cast<unsigned char>(n >> 16);
    to[1] = static_cast<unsigned char>(n >> 8);
    to[2] = static_cast<unsigned char>(n);
  }
  const unsigned char* last = in + full;
  const int pad = (last[3] == '=') + (last[2] == '=' && last[3] == '=');
  std::uint32_t n = kQuad[0][last[0]] | kQuad[1][last[1]];
  if (pad < 2) n |= kQuad[2][last[2]];
  if (pad < 1) n |= kQuad[3][last[3]];
  if (n & kInvalid) return false;
  // Bits below the last full byte must be zero in canonical text.
  if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return false;
  to[0] = static_cast<unsigned char>(n >> 16);
  if (pad < 2) to[1] = static_cast<unsigned char>(n >> 8);
  if (pad < 1) to[2] = static_cast<unsigned char>(n);
  out.resize(out.size() - static_cast<std::size_t>(pad));
  return true;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  if (!Base64DecodeInto(text, out)) return std::nullopt;
  return out;
}

}  // namespace tyvo
