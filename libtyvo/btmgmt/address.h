// A device address as the management interface carries it: six bytes, least significant
// first (byte 0 is the last pair of the text form), with its address type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tyvo::btmgmt {

enum class AddressType { BrEdr, LePublic, LeRandom, Unknown };

// 0 BrEdr, 1 LePublic, 2 LeRandom, any other byte Unknown.
AddressType address_type_from_byte(uint8_t byte);
// Unknown gives 0xFF.
uint8_t to_byte(AddressType type);
// The byte sent in command parameters: Unknown goes out as 0 (BR/EDR).
uint8_t to_param_byte(AddressType type);

struct Address {
  std::array<uint8_t, 6> address{};
  AddressType address_type = AddressType::Unknown;

  // Six ":"-separated parts of exactly two hexadecimal digits each; none otherwise.
  static std::optional<Address> from_string(std::string_view text, AddressType type);
  static Address from_bytes(const uint8_t* bytes, uint8_t type);
  // "AA:BB:CC:DD:EE:FF", upper case, byte 5 first.
  std::string to_string() const;

  friend bool operator==(const Address&, const Address&) = default;
};

}  // namespace tyvo::btmgmt
