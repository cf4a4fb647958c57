/*
 * Checks Serialize by decoding its output with flatc into JSON. It covers every written field and
 * the order of the samples. It covers samples left out for lack of information and the narrowing
 * casts. It covers default values left unstored and the gzip round trip with its checksum. It also
 * covers determinism, a package with no samples, and the sensor kind table.
 */
#include "agent/components/packer/buffers/session_package.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "agent/components/packer/buffers/compression.h"
#include "agent/components/packer/buffers/testing/flatc_decode.h"
#include "agent/components/packer/buffers/testing/gunzip.h"

namespace tyvo::session_package {
namespace {

using acquisition::EndpointInfo;
using acquisition::Sample;
using timestamp::Timestamp;

// One node identity shared by every test, so the node_data fields can be compared exactly.
const NodeIdentity kNode{"node-7", "2.4.1", "Linux 5.15"};

using testing::AsText;
using testing::DecodeWithFlatc;

// Every sample carries 999999999 nanoseconds, so the expected whole seconds show that the fraction
// is dropped rather than rounded.
Sample MakeSample(int sensor, acquisition::SensorType type, std::int64_t unix_seconds, std::string data) {
  Sample s;
  s.Sensor = sensor;
  s.Type = type;
  s.Time = Timestamp::FromUnix(unix_seconds, 999999999);
  s.Freq = 20833;
  s.Data.assign(data.begin(), data.end());
  return s;
}

TEST(SessionPackage, FlatcReadsEveryFieldAsWritten) {
  EndpointInfo info;
  // Only the first entry counts: its second and third fields come out as hw_version and
  // sw_version.
  info.Revisions = {{"main", "sarn_alpha", "1.9.0"}, {"radio", "other", "0.1"}};
  // No revisions at all, so its endpoint table must carry no version strings.
  EndpointInfo no_revisions;

  Sample vibration = MakeSample(0, acquisition::kSensorVibration, 1700000000, "vibration bytes");
  Sample temp = MakeSample(2, acquisition::kSensorTemp, 1700000005, "");
  temp.Metadata.Overflow = 1;
  temp.Metadata.Underrun = 0x102;  // low 8 bits kept
  // 2^32 + 5 seconds: the sensor's 32-bit sampling time keeps the low bits only.
  Sample lvb = MakeSample(1, acquisition::kSensorLvb, (std::int64_t{1} << 32) + 5, "lvb");
  // Paired with no information below, so it must not appear in the package.
  Sample lost = MakeSample(0, acquisition::kSensorVibration, 1700000000, "no info");

  const std::vector<PackageSample> in = {
      {"AA:BB:CC:DD:EE:01", 200, &vibration, &info},
      {"AA:BB:CC:DD:EE:02", 3, &lost, nullptr},
      {"AA:BB:CC:DD:EE:03", 4, &temp, &info},
      {"AA:BB:CC:DD:EE:04", 5, &lvb, &no_revisions},
  };
  // The package time has a 500 ns fraction that must not change the stored seconds.
  Result<std::string> package = Serialize(in, kNode, Timestamp::FromUnix(1700000002, 500));
  ASSERT_TRUE(package.ok()) << package.error().message();
  EXPECT_EQ(*Serialize(in, kNode, Timestamp::FromUnix(1700000002, 500)), *package) << "not deterministic";

  nlohmann::json json = DecodeWithFlatc(*package);
  ASSERT_FALSE(json.is_null());
  EXPECT_EQ(json["timestamp"], 1700000002);
  EXPECT_EQ(
      json["node_data"],
      (nlohmann::json{
          {"node_id", "node-7"}, {"hw_version", "odroidc2"}, {"sw_version", "2.4.1"}, {"os_version", "Linux 5.15"}}));
  // The sample without endpoint information is left out; the others come last built first.
  const nlohmann::json& samples = json["samples"];
  ASSERT_EQ(samples.size(), 3u);

  // The last input built comes first: sensor index 1 becomes number 2, its kind becomes 7, and
  // 2^32 + 5 seconds becomes a sampling time of 5.
  const nlohmann::json& l = samples[0];
  EXPECT_EQ(l["sensor"], (nlohmann::json{{"number", 2},
                                         {"sensor_type", 7},
                                         {"sampling_time", 5},
                                         {"freq", 20833.0},
                                         {"version", "ANALOGDEVICES_ADXL362"}}));
  EXPECT_EQ(l["endpoint_data"], (nlohmann::json{{"number", 5}})) << "no revision: versions absent";

  const nlohmann::json& t = samples[1];
  EXPECT_EQ(t["timestamp"], 1700000005);
  EXPECT_EQ(t["sensor"]["number"], 3);
  // flatc prints this kind by its enum name, while the 7 above prints as a plain number.
  EXPECT_EQ(t["sensor"]["sensor_type"], "Temperature");
  EXPECT_EQ(t["metadata"], (nlohmann::json{{"overflow", 1}, {"underrun", 2}}));
  EXPECT_EQ(t["endpoint_data"], (nlohmann::json{{"number", 4}, {"hw_version", "sarn_alpha"}, {"sw_version", "1.9.0"}}));
  // Empty input still yields a complete gzip stream, which reads back as empty.
  EXPECT_EQ(testing::Gunzip(AsText(t["data"])), "") << "empty data is an empty gzip stream";

  const nlohmann::json& v = samples[2];
  EXPECT_EQ(v["timestamp"], 1700000000);
  // Sensor index 0 is number 1; vibration is kind 0, the default, so it is not stored.
  EXPECT_EQ(v["sensor"], (nlohmann::json{{"number", 1},
                                         {"sampling_time", 1700000000},
                                         {"freq", 20833.0},
                                         {"version", "ANALOGDEVICES_ADXL1002-50_1"}}));
  EXPECT_EQ(v["endpoint_data"]["number"], -56) << "200 as a signed byte";
  EXPECT_EQ(v["byte_value"], "Unsigned");
  // Both values are zero, the default, so neither field is stored.
  EXPECT_EQ(v["metadata"], nlohmann::json::object()) << "both flags clear: an empty table";
  const std::string gz = AsText(v["data"]);
  EXPECT_EQ(testing::Gunzip(gz), "vibration bytes");
  // The checksum is compared with the MD5 of the gzipped bytes as decoded from the package.
  EXPECT_EQ(v["checksum"], Checksum(gz)) << "MD5 of the compressed bytes";
}

// When every sample is skipped, the package still has its timestamp, its node data and an empty
// samples vector.
TEST(SessionPackage, NoSampleWithInformationStillMakesAPackage) {
  Sample s = MakeSample(0, acquisition::kSensorMagnetic, 10, "x");
  const std::vector<PackageSample> in = {{"AA:BB:CC:DD:EE:01", 1, &s, nullptr}};
  Result<std::string> package = Serialize(in, kNode, Timestamp::FromUnix(10));
  ASSERT_TRUE(package.ok());
  nlohmann::json json = DecodeWithFlatc(*package);
  EXPECT_EQ(json["timestamp"], 10);
  EXPECT_EQ(json["node_data"]["node_id"], "node-7");
  EXPECT_EQ(json["samples"], nlohmann::json::array());
}

// Pairs each agent code with the kind and name it must map to; codes 0 and 9 must take the
// default.
TEST(SessionPackage, SensorKindsAndChipNames) {
  struct Case {
    std::uint8_t agent_type;
    int code;
    std::string chip;
  };
  for (const Case& c : std::vector<Case>{{1, 0, "ANALOGDEVICES_ADXL1002-50_1"},
                                         {2, 2, "NCP15WB473F03RC"},
                                         {3, 4, "HONEYWELL_SS495A"},
                                         {4, -1, "current"},
                                         {5, 1, "ultrasonic"},
                                         {6, 7, "ANALOGDEVICES_ADXL362"},
                                         {0, -1, "unknown"},
                                         {9, -1, "unknown"}}) {
    PackageSensor got = PackageSensorOf(acquisition::SensorType{c.agent_type});
    EXPECT_EQ(got.type, c.code) << int(c.agent_type);
    EXPECT_EQ(got.version, c.chip) << int(c.agent_type);
  }
}

}  // namespace
}  // namespace tyvo::session_package
