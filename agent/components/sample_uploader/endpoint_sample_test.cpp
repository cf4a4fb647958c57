/*
 * Checks the encoded EndpointSample field by field, both through protoc's text decoding and
 * through the generated parser: the gzipped data and its checksum, sensor kind and version by type
 * and hardware revision, behaviour without revisions, and clamping of nanosecond times.
 */
#include "agent/components/sample_uploader/endpoint_sample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "agent/components/packer/buffers/compression.h"
#include "agent/components/packer/buffers/testing/gunzip.h"
#include "agent/components/sample_uploader/sample.pb.h"
#include "agent/components/sample_uploader/testing/protoc_decode.h"

namespace tyvo::sample_uploader {
namespace {

using acquisition::EndpointInfo;
using acquisition::Sample;
using testing::DecodeWithProtoc;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using timestamp::Timestamp;

const NodeDescription kNode{"node-7", "2.4.1", "Linux 5.15", 3600};

// Sample time is 1 second, giving sample_time 1000000000; the half in the frequency checks that it
// is not rounded.
Sample MakeSample(acquisition::SensorType type, int sensor, std::string data) {
  Sample s;
  s.Type = type;
  s.Sensor = sensor;
  s.Time = Timestamp::FromUnix(1);
  s.Freq = 20833.5f;
  s.Data.assign(data.begin(), data.end());
  return s;
}

EndpointInfo InfoWithRevision(std::string hw) {
  EndpointInfo info;
  // Revision fields are given in the order that sends the hardware revision to hw_version and
  // "1.9.0" to sw_version.
  info.Revisions = {{"main", std::move(hw), "1.9.0"}};
  return info;
}

TEST(EndpointSampleTest, ProtocReadsEveryFieldAsWritten) {
  Sample s = MakeSample(acquisition::kSensorTemp, 1, "temperature bytes");
  EndpointInfo info = InfoWithRevision("sarn_alpha");
  const SampleSource source{&s, "AA:BB:CC:DD:EE:01", 3, &info, Timestamp::FromUnix(2, 5)};
  Result<std::string> encoded = Serialize(source, kNode);
  ASSERT_TRUE(encoded.ok()) << encoded.error().message();

  const std::string text = DecodeWithProtoc(*encoded);
  EXPECT_THAT(text, HasSubstr("endpoint_data {\n  ep_mac: \"AA:BB:CC:DD:EE:01\"\n  sw_version: \"1.9.0\"\n"
                              "  hw_version: \"sarn_alpha\"\n  number: 3\n  sampling_interval: 3600\n}\n"));
  // Sensor 1 is written as sensor_num 2.
  EXPECT_THAT(text, HasSubstr("sensor_data {\n  sensor_type: 2\n  sensor_num: 2\n  version: \"NCP15WB473F03RC\"\n"
                              "  freq: 20833.5\n}\n"));
  // Mutable submessages are emitted even when every field holds its default.
  EXPECT_THAT(text, HasSubstr("metadata {\n}\n")) << "present although every flag is false";
  EXPECT_THAT(
      text,
      HasSubstr("node_data {\n  node_id: \"node-7\"\n  sw_version: \"2.4.1\"\n  os_version: \"Linux 5.15\"\n}\n"));
  // Collection time FromUnix(2, 5) is 2 seconds and 5 nanoseconds.
  EXPECT_THAT(text, HasSubstr("sample_time: 1000000000\ncollection_time: 2000000005\n"));
  EXPECT_THAT(text, HasSubstr("byte_value: 1\n"));
  EXPECT_THAT(text, Not(HasSubstr("endpoint_type")));
  // The 4 and the [89ab] digit check the version-4 and variant bits of a random UUID.
  EXPECT_THAT(text,
              MatchesRegex(".*sample_uuid: \"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\".*"));

  ::EndpointSample parsed;
  ASSERT_TRUE(parsed.ParseFromString(*encoded));
  // The data field holds the gzipped raw bytes, and the checksum is over those gzipped bytes, not
  // over the raw data.
  EXPECT_EQ(session_package::testing::Gunzip(parsed.data()), "temperature bytes");
  EXPECT_EQ(parsed.checksum(), session_package::Checksum(parsed.data())) << "MD5 of the gzip bytes";
  EXPECT_THAT(text, HasSubstr("checksum: \"" + parsed.checksum() + "\""));
}

// The hardware revision is compared exactly, so an upper-case revision falls back to "unknown";
// types outside the table give sensor type -1 and "unknown". Every case uses sensor 0, so
// sensor_num is 1.
TEST(EndpointSampleTest, SensorKindsByHardwareRevision) {
  struct Case {
    std::uint8_t type;
    std::string hw;
    int sensor_type;
    std::string version;
  } cases[] = {
      {1, "tyvo_ep2", 0, "ST_IIS3DWB"},
      {1, "TYVO_EP2", 0, "unknown"},
      {1, "sarn_alpha", 0, "ANALOGDEVICES_ADXL1002-50_1"},
      {3, "tyvo_ep2", 4, "HONEYWELL_SS495A"},
      {4, "", -1, "current"},
      {5, "", 1, "ultrasonic"},
      {6, "", 7, "ANALOGDEVICES_ADXL362"},
      {0, "", -1, "unknown"},
      {7, "", -1, "unknown"},
  };
  for (const Case& c : cases) {
    Sample s = MakeSample(acquisition::SensorType{c.type}, 0, "x");
    EndpointInfo info = InfoWithRevision(c.hw);
    ::EndpointSample parsed;
    // An empty collection time is fine here, since only sensor fields are checked.
    ASSERT_TRUE(parsed.ParseFromString(*Serialize({&s, "E", 1, &info, {}}, kNode)));
    EXPECT_EQ(parsed.sensor_data().sensor_type(), c.sensor_type) << int(c.type) << c.hw;
    EXPECT_EQ(parsed.sensor_data().version(), c.version) << int(c.type) << c.hw;
    EXPECT_EQ(parsed.sensor_data().sensor_num(), 1);
  }
}

TEST(EndpointSampleTest, SameDataSameChecksumNewUuidAndNoRevisionsStillSent) {
  Sample s = MakeSample(acquisition::kSensorVibration, 0, "same");
  // Metadata fields are in the order Overflow, Underrun, Bist; any nonzero value is written as
  // true, as the 2 shows.
  s.Metadata = {1, 0, 2};
  EndpointInfo no_revisions;
  ::EndpointSample first, second;
  ASSERT_TRUE(first.ParseFromString(*Serialize({&s, "E", 1, &no_revisions, {}}, kNode)));
  // Info with no revisions and no info at all both leave hw_version empty and the sensor version
  // "unknown"; the same data gives the same checksum while each call draws a new UUID.
  ASSERT_TRUE(second.ParseFromString(*Serialize({&s, "E", 1, nullptr, {}}, kNode)));
  EXPECT_NE(first.sample_uuid(), second.sample_uuid());
  EXPECT_EQ(first.checksum(), second.checksum());
  EXPECT_EQ(first.endpoint_data().hw_version(), "");
  EXPECT_EQ(first.sensor_data().version(), "unknown");
  EXPECT_TRUE(first.metadata().overflow());
  EXPECT_FALSE(first.metadata().underrun());
  EXPECT_TRUE(first.metadata().bist());
}

TEST(EndpointSampleTest, NanosecondsClampInsteadOfOverflowing) {
  EXPECT_EQ(UnixNanoseconds(Timestamp::FromUnix(1)), 1'000'000'000);
  // -1 second plus 500 ns is -1000000000 + 500 = -999999500.
  EXPECT_EQ(UnixNanoseconds(Timestamp::FromUnix(-1, 500)), -999'999'500);
  EXPECT_EQ(UnixNanoseconds(Timestamp()), std::numeric_limits<std::int64_t>::min()) << "the zero time";
  // 2^40 seconds is far above 9223372036, the largest whole second count that fits, so it clamps.
  EXPECT_EQ(UnixNanoseconds(Timestamp::FromUnix(std::int64_t{1} << 40)), std::numeric_limits<std::int64_t>::max());
  // The exact edge: 9223372036 × 10^9 + 854775807 equals the maximum, so no clamping is needed.
  EXPECT_EQ(UnixNanoseconds(Timestamp::FromUnix(9'223'372'036, 854'775'807)), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace tyvo::sample_uploader
