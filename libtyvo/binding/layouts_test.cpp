/*
 * Tests the byte layouts. Encoders are checked against fixed byte lists, number readers against
 * short, empty and over-long inputs, and decoders against records one byte short or one byte long.
 * A time round trip checks that nanoseconds survive.
 */
#include "libtyvo/binding/layouts.h"

#include <gtest/gtest.h>

#include "libtyvo/binding/errors.h"

namespace tyvo::binding {
namespace {

using namespace std::chrono_literals;

TEST(Layouts, WrittenBytes) {
  // Each case pairs the bytes an encoder produced with the expected bytes, plus a label printed on
  // failure.
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  // Expected bytes are listed low byte first. For example, 20833 is 0x5161 and is written 0x61
  // 0x51, while 65540 s exceeds 65535 and so saturates to 0xFF 0xFF.
  const Case cases[] = {
      {"frequency", EncodeUint16(20833), {0x61, 0x51}},
      {"4 s", EncodeSeconds16(4s), {0x04, 0x00}},
      {"4.9 s truncated", EncodeSeconds16(4900ms), {0x04, 0x00}},
      {"65540 s saturates", EncodeSeconds16(65540s), {0xFF, 0xFF}},
      {"one day saturates", EncodeSeconds16(24h), {0xFF, 0xFF}},
      {"negative", EncodeSeconds16(-1s), {0x00, 0x00}},
      {"2019-01-01 UTC", EncodeTime(Timestamp::FromUnix(1546300800)), {0x00, 0x00, 0xE7, 0x8B, 0x62, 0x90, 0x75, 0x15}},
      {"motion defaults",
       EncodeMotionDetection({80, 0, 20, 400, 0, 4000, 10, 0, 0}),
       {0x50, 0x00, 0x00, 0x00, 0x14, 0x00, 0x90, 0x01, 0x00, 0xA0, 0x0F, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"adxl362", EncodeAdxl362({5, 2, 1, 0}), {5, 2, 1, 0}},
      {"sensors", EncodeSampleSensors({0x1F}), {0x1F, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Layouts, ReadNumbersTakeWhatIsPresent) {
  struct Case {
    Bytes bytes;
    std::uint16_t u16;
    std::uint64_t u64;
  };
  // The nine-byte case shows that the readers stop at 8 bytes, so the ninth byte is dropped from
  // the 64-bit value.
  const Case cases[] = {
      {{0x05}, 5, 5},
      {{}, 0, 0},
      {{0x34, 0x12, 0xFF}, 0x1234, 0xFF1234},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x0201, 0x0807060504030201},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadUint16(c.bytes), c.u16);
    EXPECT_EQ(ReadUint64(c.bytes), c.u64);
  }
  Timestamp t = ReadTime(EncodeTime(Timestamp::FromUnix(1546300800, 5)));
  EXPECT_EQ(t.Unix(), 1546300800);
  EXPECT_EQ(t.Nanosecond(), 5);
}

TEST(Layouts, RecordsNeedTheirWholeSize) {
  MotionDetectionCfg motion{1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes bytes = EncodeMotionDetection(motion);
  bytes.push_back(0xEE);  // excess is ignored
  EXPECT_EQ(*DecodeMotionDetection(bytes), motion);
  // Cutting the bytes to 16, one short of the 17-byte record, must fail.
  bytes.resize(16);
  EXPECT_TRUE(DecodeMotionDetection(bytes).error().Is(kUnexpectedResult));
  EXPECT_EQ(*DecodeAdxl362(Bytes{1, 2, 3, 4, 5}), (Adxl362Cfg{1, 2, 3, 4}));
  EXPECT_TRUE(DecodeAdxl362(Bytes{1, 2, 3}).error().Is(kUnexpectedResult));
  EXPECT_EQ(DecodeSampleSensors(Bytes{0x20, 0x00})->SensorsBitmap, 32);
  EXPECT_TRUE(DecodeSampleSensors(Bytes{0x20}).error().Is(kUnexpectedResult));
}

}  // namespace
}  // namespace tyvo::binding
