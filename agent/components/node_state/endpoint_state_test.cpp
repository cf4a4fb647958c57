#include "agent/components/node_state/endpoint_state.h"

#include <gtest/gtest.h>

#include "libs/json_fields/write.h"

namespace tyvo::node_state {
namespace {

TEST(EndpointStateTest, JsonKeepsFieldOrderAndRoundTrips) {
  EndpointState state{"AA:BB", 3, 100, 90, 3001.5, "1.2.3", 77};
  EXPECT_EQ(json::Text(ToJson(state)), R"({"address":"AA:BB","endpointNum":3,"lastCommunicated":100,"lastConsumed":90,)"
                                       R"("lastBatteryReading":3001.5,"fwVersion":"1.2.3","upTime":77})");
  auto back = DecodeEndpointState(json::Text(ToJson(state)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Addr, "AA:BB");
  EXPECT_EQ(back->LastBatteryReading, 3001.5);
  EXPECT_EQ(back->UpTime, 77);
  state.LastBatteryReading = 3000;
  EXPECT_NE(json::Text(ToJson(state)).find(R"("lastBatteryReading":3000,)"), std::string::npos);
}

// A stored record decodes whole or not at all: the report then lists the endpoint with its
// address and number only, rather than with a mix of stored values and zeros.
TEST(EndpointStateTest, AMemberOfTheWrongTypeOrSizeMakesTheRecordUndecodable) {
  struct Case {
    const char* record;
    const char* member;
  };
  const Case cases[] = {
      {R"({"address":5})", "address"},
      {R"({"lastCommunicated":"x"})", "lastCommunicated"},
      {R"({"lastConsumed":true})", "lastConsumed"},
      {R"({"lastBatteryReading":"3000"})", "lastBatteryReading"},
      {R"({"fwVersion":["2.0"]})", "fwVersion"},
      {R"({"upTime":1.5})", "upTime"},
      {R"({"endpointNum":99999999999})", "endpointNum"},
      {R"({"address":"AA:BB","upTime":77,"lastCommunicated":-1e300})", "lastCommunicated"},
  };
  for (const Case& c : cases) {
    auto state = DecodeEndpointState(c.record);
    ASSERT_FALSE(state.ok()) << c.record;
    EXPECT_NE(state.error().message().find(c.member), std::string::npos) << state.error().message();
  }
  for (const char* bad : {"", "garbage", "[1]", "\"text\"", "{\"a\":"})
    EXPECT_FALSE(DecodeEndpointState(bad).ok()) << bad;

  // Null and unknown members leave the fields as they are.
  auto state = DecodeEndpointState(
      R"({"address":"AA:BB","fwVersion":null,"upTime":5,"rssi":-70,"lastBatteryReading":3000,"lastConsumed":null})");
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(state->Addr, "AA:BB");
  EXPECT_EQ(state->FWVersion, "");
  EXPECT_EQ(state->UpTime, 5);
  EXPECT_EQ(state->LastBatteryReading, 3000);
  EXPECT_EQ(state->LastConsumed, 0);
}

// The output of the network-information program keeps its text members; the first member of
// another type, or an output that is no JSON object, is the error that gets logged.
TEST(EndpointStateTest, PlatformDataKeepsItsTextsAndNamesTheFirstOddMember) {
  auto data = DecodePlatformData(R"({"wifiSsid":"net","signal":-60,"ip":"10.0.0.2","up":true,"gw":null})");
  EXPECT_EQ(data.values, (std::map<std::string, std::string>{{"ip", "10.0.0.2"}, {"wifiSsid", "net"}}));
  EXPECT_EQ(data.error.message(), "signal: expected a text, found number");

  data = DecodePlatformData(R"({"ip":"10.0.0.2"})");
  EXPECT_TRUE(data.error.ok());
  EXPECT_EQ(data.values, (std::map<std::string, std::string>{{"ip", "10.0.0.2"}}));
  for (const char* bad : {"not json", "[]", "null", ""}) {
    data = DecodePlatformData(bad);
    EXPECT_FALSE(data.error.ok()) << bad;
    EXPECT_TRUE(data.values.empty()) << bad;
  }
}

}  // namespace
}  // namespace tyvo::node_state
