/*
 * Converts device addresses between the colon-separated text form and the six-byte wire order, in
 * which the first text pair is stored last, and maps the address-type byte to AddressType and
 * back. from_string checks the length, each separator and each digit, so any malformed text gives
 * no address rather than a partial one.
 */
#include "libtyvo/btmgmt/address.h"

#include <cstdio>

namespace tyvo::btmgmt {
namespace {

std::optional<uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

AddressType address_type_from_byte(uint8_t byte) {
  switch (byte) {
    case 0: return AddressType::BrEdr;
    case 1: return AddressType::LePublic;
    case 2: return AddressType::LeRandom;
    default: return AddressType::Unknown;
  }
}

// The enum order matches the wire bytes 0 to 2, so the cast gives the byte directly.
uint8_t to_byte(AddressType type) { return type == AddressType::Unknown ? 0xFF : static_cast<uint8_t>(type); }

// Unknown has no wire byte, so command parameters fall back to 0.
uint8_t to_param_byte(AddressType type) { return type == AddressType::Unknown ? 0 : to_byte(type); }

std::optional<Address> Address::from_string(std::string_view text, AddressType type) {
  // "XX:" five times and a last "XX": exactly 17 characters.
  if (text.size() != 17) return std::nullopt;
  Address parsed;
  parsed.address_type = type;
  for (size_t part = 0; part < 6; ++part) {
    size_t at = part * 3;
    if (part < 5 && text[at + 2] != ':') return std::nullopt;
    auto high = hex_digit(text[at]);
    auto low = hex_digit(text[at + 1]);
    if (!high || !low) return std::nullopt;
    // Part 0 of the text is the most significant byte: "aa:bb:cc:dd:ee:ff" stores 0xAA at
    // address[5] and 0xFF at address[0].
    parsed.address[5 - part] = static_cast<uint8_t>(*high << 4 | *low);
  }
  return parsed;
}

// bytes must point to at least six readable bytes; the type byte goes through
// address_type_from_byte, so any value is accepted.
Address Address::from_bytes(const uint8_t* bytes, uint8_t type) {
  Address parsed;
  for (size_t i = 0; i < 6; ++i) parsed.address[i] = bytes[i];
  parsed.address_type = address_type_from_byte(type);
  return parsed;
}

std::string Address::to_string() const {
  // 17 characters plus the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4], address[3], address[2],
                address[1], address[0]);
  return text;
}

}  // namespace tyvo::btmgmt
