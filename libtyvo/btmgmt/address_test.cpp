/*
 * Tests address parsing and printing, the address-type byte mapping, and the mapping of management
 * status codes to Error values with their names and descriptions.
 */
#include "libtyvo/btmgmt/address.h"

#include <gtest/gtest.h>

#include "libtyvo/btmgmt/error.h"

namespace tyvo::btmgmt {
namespace {

TEST(Address, TextFormRoundTrip) {
  auto address = Address::from_string("aa:bb:cc:dd:ee:ff", AddressType::LeRandom);
  ASSERT_TRUE(address);
  // Storage reverses the text order: the first pair "aa" lands in the last byte.
  EXPECT_EQ(address->address, (std::array<uint8_t, 6>{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}));
  EXPECT_EQ(address->address_type, AddressType::LeRandom);
  EXPECT_EQ(address->to_string(), "AA:BB:CC:DD:EE:FF");
  // Input in mixed case parses, and prints back in upper case.
  EXPECT_EQ(Address::from_string("0A:1b:2C:3d:4E:5f", AddressType::BrEdr)->to_string(), "0A:1B:2C:3D:4E:5F");
}

TEST(Address, MalformedTextGivesNone) {
  // The cases cover wrong lengths, extra or doubled colons, a one-digit or three-digit part, a
  // non-hex digit, another separator, empty text, a leading space, and "+f", which has the right
  // length but a sign where a digit belongs.
  for (const char* text :
       {"aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:ff:", "aa:bb:cc:dd:ee:ff:00", "a:bb:cc:dd:ee:ff0", "aaa:bb:cc:dd:ee:f",
        "aa::bb:cc:dd:ee:f", "aa:bb:cc:dd:ee:fg", "aa-bb-cc-dd-ee-ff", "", "aa:bb:cc:dd:ee:+f", " aa:bb:cc:dd:ee:f"}) {
    EXPECT_FALSE(Address::from_string(text, AddressType::LeRandom)) << text;
  }
}

TEST(Address, TypeBytes) {
  EXPECT_EQ(address_type_from_byte(0), AddressType::BrEdr);
  EXPECT_EQ(address_type_from_byte(1), AddressType::LePublic);
  EXPECT_EQ(address_type_from_byte(2), AddressType::LeRandom);
  EXPECT_EQ(address_type_from_byte(3), AddressType::Unknown);
  EXPECT_EQ(address_type_from_byte(0xFF), AddressType::Unknown);
  EXPECT_EQ(to_byte(AddressType::LeRandom), 2);
  EXPECT_EQ(to_byte(AddressType::Unknown), 0xFF);
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  // Type byte 7 is out of range and gives Unknown; the bytes 1 to 6 print in reverse.
  Address address = Address::from_bytes(bytes, 7);
  EXPECT_EQ(address.address_type, AddressType::Unknown);
  EXPECT_EQ(address.to_string(), "06:05:04:03:02:01");
}

TEST(Error, StatusCodesNamesAndDescriptions) {
  // Status 0 is success and gives no error; 0x15 and 0xFF, past the named codes, both give
  // UnknownError.
  EXPECT_FALSE(error_from_status(0));
  EXPECT_EQ(error_from_status(0x01), Error::UnknownCommand);
  EXPECT_EQ(error_from_status(0x08), Error::Timeout);
  EXPECT_EQ(error_from_status(0x0F), Error::NotPowered);
  EXPECT_EQ(error_from_status(0x14), Error::PermissionDenied);
  EXPECT_EQ(error_from_status(0x15), Error::UnknownError);
  EXPECT_EQ(error_from_status(0xFF), Error::UnknownError);
  EXPECT_EQ(to_string(Error::NotPowered), "NotPowered");
  EXPECT_EQ(description(Error::NotPowered), "Not powered");
  EXPECT_EQ(to_string(Error::SocketError), "SocketError");
  EXPECT_EQ(description(Error::RFKilled), "RF killed");
  EXPECT_EQ(to_string(Error::UnknownError), "UnknownError");
  EXPECT_EQ(description(Error::NoResponse), "Response has not been stored");
}

}  // namespace
}  // namespace tyvo::btmgmt
