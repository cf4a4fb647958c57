/*
 * Tests header parsing at each version's length boundaries, the value of every decoded field, and
 * the slot choice. The two builders give full layouts: 28 bytes for version 2 and 26 for versions
 * 0 and 1.
 */
#include "libtyvo/src/sample_info.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace tyvo::sample_info {
namespace {

// A full version-2 layout: time 0x0000000200000001, size 1000, 25 degrees, 1562.5 Hz, status 2,
// polynomial 0xEDB88320, CRC 0x11223344.
std::vector<uint8_t> v2_header() {
  // These 14 bytes are shared by every version; the frequency field follows at offset 14.
  std::vector<uint8_t> out = {1, 0, 0, 0, 2, 0, 0, 0, 0xE8, 0x03, 0, 0, 25, 0};
  const uint32_t freq = std::bit_cast<uint32_t>(1562.5f);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(freq >> (8 * i)));
  out.insert(out.end(), {2, 0, 0x20, 0x83, 0xB8, 0xED, 0x44, 0x33, 0x22, 0x11});
  return out;
}

// Versions 0 and 1: the frequency as a 16-bit integer (1600), then status, polynomial, CRC.
std::vector<uint8_t> v1_header() {
  return {1, 0,    0,    0, 2, 0,    0,    0,    0xE8, 0x03, 0,    0,    25,
          0, 0x40, 0x06, 2, 0, 0x20, 0x83, 0xB8, 0xED, 0x44, 0x33, 0x22, 0x11};
}

TEST(SampleInfoParse, LayoutBoundariesPerVersion) {
  struct Case {
    uint16_t version;
    size_t length;
    HeaderFit fit;
  };
  // Each boundary is one byte short of, or exactly at, what a version needs. Version 0 needs 18
  // bytes; version 1 needs 18 for the base fields and 26 with CRC; version 2 needs 20 and 28.
  // Version 7 shows that any version from 2 on uses the float layout.
  const Case cases[] = {
      {0, 17, HeaderFit::TooShort},   {0, 18, HeaderFit::Complete},   {1, 18, HeaderFit::WithoutCrc},
      {1, 25, HeaderFit::WithoutCrc}, {1, 26, HeaderFit::Complete},   {2, 19, HeaderFit::TooShort},
      {2, 20, HeaderFit::WithoutCrc}, {2, 27, HeaderFit::WithoutCrc}, {2, 28, HeaderFit::Complete},
      {7, 28, HeaderFit::Complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.length) + " bytes");
    // Versions 0 and 1 share the integer-frequency layout, so both cut the same 26-byte header.
    auto data = c.version >= 2 ? v2_header() : v1_header();
    // Shortening the header to the case's length is what exercises the boundary.
    data.resize(c.length);
    EXPECT_EQ(parse(data, c.version).fit, c.fit);
  }
}

TEST(SampleInfoParse, ReadsEveryField) {
  const ParsedHeader v2 = parse(v2_header(), GET_INFO_VER_2);
  EXPECT_EQ(v2.info.timestamp.value(), 0x0000000200000001u);
  EXPECT_EQ(v2.info.size, 1000u);
  EXPECT_EQ(v2.info.temperature, 25);
  EXPECT_EQ(v2.info.freq, 1562.5f);
  EXPECT_EQ(v2.info.status, 2);
  EXPECT_EQ(v2.info.crc32_poly, 0xEDB88320u);
  EXPECT_EQ(v2.info.crc32, 0x11223344u);

  // The 26-byte version-1 bytes read as version 0 decode the same base fields but skip the CRC
  // bytes they carry.
  const ParsedHeader v0 = parse(v1_header(), GET_INFO_VER_0_LEGACY);
  EXPECT_EQ(v0.info.freq, 1600.0f);
  EXPECT_EQ(v0.info.crc32_poly, 0u);  // version 0 carries no CRC
}

TEST(SampleInfoChoice, OldestNewestAndEmpty) {
  std::vector<SampleInfo> slots(8);
  EXPECT_FALSE(get_best_sample_index(slots, true));
  // Each slot is given a time value and a size of 4. Only the low half of the time value differs.
  slots[0] = {{0, 300}, 4};
  slots[1] = {{0, 100}, 4};
  slots[2] = {{0, 200}, 4};
  slots[3] = {{0, 100}, 4};
  slots[4] = {{0, 50}, 0};  // empty slot: its time value does not count
  // Slots 1 and 3 tie at 100 as the oldest; the lower index wins.
  EXPECT_EQ(get_best_sample_index(slots, false), 1u);
  EXPECT_EQ(get_best_sample_index(slots, true), 0u);
}

}  // namespace
}  // namespace tyvo::sample_info
