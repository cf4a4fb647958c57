/*
 * Checks hardware address text by shape alone. The character at index 2 or 4 picks the separator
 * form, the length must give a 6-, 8- or 20-byte address, and Groups checks every character
 * against its place.
 */
#include "agent/components/discovery/hardware_address.h"

#include <cstddef>

namespace tyvo::discovery {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAddressLength(std::size_t bytes) { return bytes == 6 || bytes == 8 || bytes == 20; }

// Groups of `width` hexadecimal digits, each followed by `separator` except the last.
bool Groups(std::string_view text, std::size_t width, char separator) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With width 2, indexes 2, 5, 8 and so on must hold the separator, since (i+1)%3 is 0 there.
    bool separator_place = (i + 1) % (width + 1) == 0;
    if (separator_place ? text[i] != separator : !IsHex(text[i])) return false;
  }
  return true;
}

}  // namespace

bool IsHardwareAddress(std::string_view text) {
  // The shortest form, "c47c.8d6a.0001", has 14 characters. This length also makes text[2] and
  // text[4] valid.
  if (text.size() < 14) return false;
  if (text[2] == ':' || text[2] == '-') {
    if ((text.size() + 1) % 3 != 0 || !IsAddressLength((text.size() + 1) / 3)) return false;
    return Groups(text, 2, text[2]);
  }
  if (text[4] == '.') {
    // Each group of four digits holds two bytes: 14 characters give 15/5 = 3 groups, and 2*15/5 =
    // 6 bytes.
    if ((text.size() + 1) % 5 != 0 || !IsAddressLength(2 * (text.size() + 1) / 5)) return false;
    return Groups(text, 4, '.');
  }
  return false;
}

}  // namespace tyvo::discovery
