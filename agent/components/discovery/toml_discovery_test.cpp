/*
 * Tests TomlDiscovery by loading TOML text into the fixture's store, handing the fixture's root
 * configuration to the component, and reading the endpoint list. The cases cover full decoding
 * with zeros kept apart from absent fields, a missing list, and the shape and duplicate checks for
 * "ble" and "fs" entries. They also cover decode errors and the dropping of invalid deviceConfig
 * parts one at a time.
 */
#include "agent/components/discovery/toml_discovery.h"

#include <gtest/gtest.h>

#include "agent/config/testing/store_fixture.h"

namespace tyvo::discovery {
namespace {

class TomlDiscoveryTest : public config::StoreFixture {
 protected:
  // Loads the text and initialises the component again on each call, so one test can read several
  // files with the same component.
  Result<std::vector<Address>> Addresses(std::string_view file) {
    LoadFile(file);
    discovery_.InitConfiguration(root_);
    return discovery_.Addresses();
  }

  TomlDiscovery discovery_;
};

// One "ble" entry in which every deviceConfig part is valid. Several values are zero or false on
// purpose, so reading them back proves a present zero is not taken for absent. Later tests build
// invalid variants by replacing exact substrings of this text.
constexpr std::string_view kFullEntry = R"(
[[discovery.endpoints]]
endpointNum = 3
address = "C4:7C:8D:6A:00:01"
deviceId = 1
deviceType = "ble"
[discovery.endpoints.deviceConfig]
workMode = "motionDetection"
[discovery.endpoints.deviceConfig.adxl362Config]
odr = "400hz"
range = "8g"
halfBW = false
lowNoise = "normal"
[discovery.endpoints.deviceConfig.motionDetection]
activityThreshold = 0
activityTimespan = 10
inactivityThreshold = 100
inactivityTimespan = 30
wakeupMode = false
machineOnWindow = 60
machineOnThreshold = 3
motionSampleDelay = 5
motionSampleRoundUp = 1
[discovery.endpoints.deviceConfig.samplingConfig]
sensors = ["vib0", "temperature"]
samplingFreqHz = 0
)";

TEST_F(TomlDiscoveryTest, ReadsEveryFieldKeepingZeroApartFromAbsent) {
  auto addresses = Addresses(kFullEntry);
  ASSERT_TRUE(addresses.ok()) << addresses.error().message();
  ASSERT_EQ(addresses->size(), 1u);
  const Address& a = (*addresses)[0];
  EXPECT_EQ(a.EndpointNum, 3);
  EXPECT_EQ(a.Address, "C4:7C:8D:6A:00:01");
  EXPECT_EQ(a.DeviceID, 1);
  EXPECT_EQ(a.Type, "ble");
  EXPECT_TRUE(a.Tags.empty());
  ASSERT_TRUE(a.DeviceCfg);
  EXPECT_EQ(a.DeviceCfg->WorkMode, "motionDetection");
  ASSERT_TRUE(a.DeviceCfg->Adxl362);
  EXPECT_EQ(a.DeviceCfg->Adxl362->HalfBW, false);
  ASSERT_TRUE(a.DeviceCfg->MotionDetection);
  EXPECT_EQ(a.DeviceCfg->MotionDetection->ActivityThreshold, 0);
  EXPECT_EQ(a.DeviceCfg->MotionDetection->WakeupMode, false);
  ASSERT_TRUE(a.DeviceCfg->Sampling);
  EXPECT_EQ(a.DeviceCfg->Sampling->SamplingFreqHz, 0);
  // samplingIntervalSec is not in the file, so it stays empty while a present SamplingFreqHz of 0
  // is kept.
  EXPECT_FALSE(a.DeviceCfg->Sampling->SamplingIntervalSec.has_value());
  // Addresses reads and checks the list anew on each call, so a second call gives an equal entry.
  EXPECT_EQ(discovery_.Addresses()->at(0), a) << "the same file gives the same list";
}

TEST_F(TomlDiscoveryTest, NoListIsAnEmptyList) {
  // Without discovery.endpoints the empty-array default applies, which is no error.
  auto addresses = Addresses("[other]\nkey = 1\n");
  ASSERT_TRUE(addresses.ok());
  EXPECT_TRUE(addresses->empty());
}

TEST_F(TomlDiscoveryTest, AddressChecks) {
  struct Case {
    std::string_view file;
    std::string_view error;  // empty: accepted
  };
  // The first case shows duplicates are compared as text, so the same address in upper and lower
  // case counts as two entries. The folder cases show that "fs" addresses skip the shape check but
  // not the duplicate check.
  const Case cases[] = {
      {"[[discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00:01\"\ndeviceType = \"ble\"\n"
       "[[discovery.endpoints]]\naddress = \"c4:7c:8d:6a:00:01\"\ndeviceType = \"ble\"\n",
       ""},
      {"[[discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00:01\"\ndeviceType = \"ble\"\n"
       "[[discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00:01\"\ndeviceType = \"ble\"\n",
       "invalid endpoints configuration an endpoint is mentioned multiple times"},
      {"[[discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00\"\ndeviceType = \"ble\"\n",
       "invalid endpoints file: malformed mac address: C4:7C:8D:6A:00"},
      // An emulated endpoint is a folder; only its repetition is refused.
      {"[[discovery.endpoints]]\naddress = \"/data/emulated/0\"\ndeviceType = \"fs\"\n", ""},
      {"[[discovery.endpoints]]\naddress = \"/data/emulated/0\"\ndeviceType = \"fs\"\n"
       "[[discovery.endpoints]]\naddress = \"/data/emulated/0\"\ndeviceType = \"fs\"\n",
       "invalid endpoints configuration an endpoint is mentioned multiple times"},
  };
  for (const Case& c : cases) {
    auto addresses = Addresses(c.file);
    // An empty expected error means the file must be accepted.
    if (c.error.empty()) {
      EXPECT_TRUE(addresses.ok()) << c.file << addresses.error().message();
    } else {
      EXPECT_EQ(addresses.error().message(), c.error) << c.file;
    }
  }
}

TEST_F(TomlDiscoveryTest, ListThatDoesNotDecodeIsAnError) {
  // deviceId holds a string where an integer is read, so decoding fails and the error names the
  // field.
  auto addresses = Addresses("[[discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00:01\"\ndeviceId = \"zero\"\n");
  ASSERT_FALSE(addresses.ok());
  EXPECT_NE(addresses.error().message().find("deviceId"), std::string::npos) << addresses.error().message();
}

TEST_F(TomlDiscoveryTest, InvalidPartsAreDroppedAndTheRestKept) {
  std::string file(kFullEntry);
  // Each count is the length of the replaced text: "wakeupMode = false\n" has 19 characters,
  // "\"motionDetection\"" has 17, "\"400hz\"" has 7 and "\"temperature\"" has 13. The quoted work
  // mode is the first match, since the motionDetection table header is unquoted.
  file.replace(file.find("wakeupMode = false\n"), 19, "");              // motion detection incomplete
  file.replace(file.find("\"motionDetection\""), 17, "\"sometimes\"");  // unknown work mode
  file.replace(file.find("\"400hz\""), 7, "\"30hz\"");                  // unknown data rate
  file.replace(file.find("\"temperature\""), 13, "\"vib3\"");           // unknown sensor
  auto addresses = Addresses(file);
  // Each invalid part is dropped, yet the entry and its deviceConfig remain.
  ASSERT_TRUE(addresses.ok()) << addresses.error().message();
  const auto& config = (*addresses)[0].DeviceCfg;
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->MotionDetection);
  // The work mode is checked alone, in a DeviceConfig holding nothing else, so an unknown mode
  // drops just that field.
  EXPECT_FALSE(config->WorkMode);
  EXPECT_FALSE(config->Adxl362);
  EXPECT_FALSE(config->Sampling);
}

TEST_F(TomlDiscoveryTest, ValidPartsSurviveBesideAnInvalidOne) {
  std::string file(kFullEntry);
  // Removing only wakeupMode drops the motion detection part but keeps WorkMode "motionDetection".
  // The work mode is validated on its own, not against the part it names.
  file.replace(file.find("wakeupMode = false\n"), 19, "");
  auto addresses = Addresses(file);
  ASSERT_TRUE(addresses.ok());
  const auto& config = (*addresses)[0].DeviceCfg;
  EXPECT_FALSE(config->MotionDetection);
  EXPECT_EQ(config->WorkMode, "motionDetection");
  EXPECT_TRUE(config->Adxl362);
  EXPECT_TRUE(config->Sampling);
}

}  // namespace
}  // namespace tyvo::discovery
