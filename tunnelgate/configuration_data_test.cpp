/*
 * Tests DecodeConfigurationData on bodies shaped like the dispatcher's, and tests the endpoint
 * map, comparison and uniqueness methods on records built in code. The decode table checks only
 * whether each body decodes and, when it does, the tunnel flag, so its integer and type rows test
 * success or failure only.
 */
#include "tunnelgate/configuration_data.h"

#include <gtest/gtest.h>

namespace tyvo::tunnelgate {
namespace {

// One row: the body, whether decoding must succeed, and the tunnel flag expected when it does.
struct DecodeCase {
  const char* body;
  bool ok;
  std::optional<bool> tinc;
};

TEST(ConfigurationDataTest, DecodesTheTunnelFlagTheWayTheDispatcherWritesIt) {
  // Rows cover case-insensitive and repeated keys, bytes after the first value, wrong types, the
  // int64 edge (9223372036854775807 fits and one more does not), 2147483648 overflowing
  // configApiVersion, and a fraction where an integer belongs.
  const DecodeCase cases[] = {
      {R"({"tincEnabled":true})", true, true},
      {R"({"tincEnabled":false})", true, false},
      {R"({})", true, std::nullopt},
      {R"({"tincEnabled":null})", true, std::nullopt},
      {"null", true, std::nullopt},
      {R"({"TINCENABLED":true})", true, true},
      {R"({"tincEnabled":false,"TincEnabled":true})", true, true},  // the later member wins
      {R"({"tincEnabled":true} trailing bytes)", true, true},
      {R"( {"tincEnabled":true}{"tincEnabled":false})", true, true},
      {R"({"tincEnabled":"true"})", false, std::nullopt},
      {R"({"tincEnabled":1})", false, std::nullopt},
      {"", false, std::nullopt},
      {"  \n", false, std::nullopt},
      {"{", false, std::nullopt},
      {"[]", false, std::nullopt},
      {"true", false, std::nullopt},
      {R"({"configVersion":9223372036854775807,"tincEnabled":true})", true, true},
      {R"({"configVersion":9223372036854775808})", false, std::nullopt},
      {R"({"configApiVersion":2147483648})", false, std::nullopt},
      {R"({"configApiVersion":1.5})", false, std::nullopt},
      {R"({"endpoints":[{"endpointNum":"one"}]})", false, std::nullopt},
      {R"({"endpoints":{}})", false, std::nullopt},
      {R"({"endpoints":[{"deviceConfig":{"samplingConfig":{"sensors":[1]}}}]})", false, std::nullopt},
      {R"({"unknown":[1,2,{"x":null}],"tincEnabled":true})", true, true},
  };
  for (const DecodeCase& c : cases) {
    // Names the body in any failure from this iteration.
    SCOPED_TRACE(c.body);
    Result<ConfigurationData> data = DecodeConfigurationData(c.body);
    ASSERT_EQ(data.ok(), c.ok) << data.error().message();
    if (c.ok) {
      EXPECT_EQ(data->TincEnabled, c.tinc);
    }
  }
}

TEST(ConfigurationDataTest, DecodesEndpointsWithTheirDeviceConfiguration) {
  // "ConfigVersion" and "adxl362config" differ in case from the field names and still match. The
  // null deviceConfig of the second endpoint leaves its configuration absent.
  Result<ConfigurationData> data = DecodeConfigurationData(R"({
    "configApiVersion": 3, "ConfigVersion": -7,
    "endpoints": [
      {"endpointNum": 1, "address": "AA:BB:CC:DD:EE:01", "deviceId": 0, "deviceType": "ble",
       "deviceConfig": {"workMode": "normal", "samplingConfig": {"sensors": ["vib0"], "samplingFreqHz": 20833},
                        "adxl362config": {"halfBW": true}}},
      {"endpointNum": 2, "address": "AA:BB:CC:DD:EE:02", "deviceConfig": null}
    ]})");
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->ConfigAPIVersion, 3);
  EXPECT_EQ(data->ConfigVersion, -7);
  ASSERT_TRUE(data->Endpoints.has_value());
  ASSERT_EQ(data->Endpoints->size(), 2u);
  const EndpointConfiguration& first = (*data->Endpoints)[0];
  EXPECT_EQ(first.Address, "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(first.DeviceType, "ble");
  ASSERT_TRUE(first.DeviceCfg.has_value());
  EXPECT_EQ(first.DeviceCfg->WorkMode, "normal");
  // Sampling and Adxl362 are dereferenced directly, so these checks also rely on the nested
  // records having been made present.
  EXPECT_EQ(first.DeviceCfg->Sampling->SamplingFreqHz, 20833);
  EXPECT_EQ(first.DeviceCfg->Adxl362->HalfBW, true);
  EXPECT_FALSE((*data->Endpoints)[1].DeviceCfg.has_value());
}

// The list is present even when empty, which ValidateEndpointNumberUniqueness must accept.
ConfigurationData WithEndpoints(std::vector<EndpointConfiguration> endpoints) {
  ConfigurationData data;
  data.Endpoints = std::move(endpoints);
  return data;
}

TEST(ConfigurationDataTest, MapsKeepTheLaterEntryOfANumber) {
  DeviceConfig normal;
  normal.WorkMode = "normal";
  // Number 1 appears twice, and the maps keep the later entry: address C, with no device
  // configuration.
  ConfigurationData data = WithEndpoints({{1, "A", 0, "ble", normal}, {2, "B", 0, "ble", {}}, {1, "C", 0, "fs", {}}});
  auto by_number = data.GetEndpointConfigMap();
  ASSERT_EQ(by_number.size(), 2u);
  EXPECT_EQ(by_number[1].Address, "C");
  // The entry with a device configuration was replaced by one without: nothing is left.
  EXPECT_TRUE(data.GetEndpointDeviceConfigMap().empty());
  EXPECT_TRUE(ConfigurationData{}.GetEndpointConfigMap().empty());
}

TEST(ConfigurationDataTest, EqualsComparesEndpointsOnly) {
  DeviceConfig normal;
  normal.WorkMode = "normal";
  DeviceConfig motion;
  motion.WorkMode = "motionDetection";
  ConfigurationData a = WithEndpoints({{1, "A", 5, "ble", normal}, {2, "B", 6, "ble", {}}});
  // Same endpoints in the opposite order, with a different version and tunnel flag: Equals matches
  // by number and ignores the rest.
  ConfigurationData b = WithEndpoints({{2, "B", 6, "ble", {}}, {1, "A", 5, "ble", normal}});
  b.ConfigVersion = 99;
  b.TincEnabled = true;
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(ConfigurationData{}.Equals(ConfigurationData{}));
  EXPECT_FALSE(a.Equals(ConfigurationData{}));
  EXPECT_FALSE(ConfigurationData{}.Equals(a));
  EXPECT_FALSE(a.Equals(WithEndpoints({{2, "B", 6, "ble", {}}, {1, "A", 5, "ble", motion}})));
  EXPECT_FALSE(a.Equals(WithEndpoints({{2, "B", 6, "ble", {}}, {1, "X", 5, "ble", normal}})));
  // Number 3 is not in `a`, so the lookup fails although the sizes match.
  EXPECT_FALSE(a.Equals(WithEndpoints({{2, "B", 6, "ble", {}}, {3, "A", 5, "ble", normal}})));
  // A different size fails before any lookup.
  EXPECT_FALSE(a.Equals(WithEndpoints({{1, "A", 5, "ble", normal}})));
}

TEST(ConfigurationDataTest, RepeatedEndpointNumbersAreNamed) {
  EXPECT_TRUE(ConfigurationData{}.ValidateEndpointNumberUniqueness().ok);
  EXPECT_TRUE(WithEndpoints({}).ValidateEndpointNumberUniqueness().ok);
  Validation v =
      WithEndpoints({{1, "A", 0, "", {}}, {2, "B", 0, "", {}}, {1, "C", 0, "", {}}}).ValidateEndpointNumberUniqueness();
  EXPECT_FALSE(v.ok);
  // The repeated entry's address comes before the earlier one's.
  EXPECT_EQ(v.message, "two endpoints configured twice for endpoint number 1 [macAddress=C] and [macAddress=A]");
}

}  // namespace
}  // namespace tyvo::tunnelgate
