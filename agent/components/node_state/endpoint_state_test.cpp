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

TEST(EndpointStateTest, WrongTypesAreSkippedAndNonObjectsRefused) {
  auto state =
      DecodeEndpointState(R"({"address":5,"lastCommunicated":"x","lastConsumed":12,"lastBatteryReading":"3000",)"
                          R"("fwVersion":"2.0","upTime":1.5,"endpointNum":99999999999})");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->Addr, "");
  EXPECT_EQ(state->LastCommunicated, 0);
  EXPECT_EQ(state->LastConsumed, 12);
  EXPECT_EQ(state->LastBatteryReading, 0);
  EXPECT_EQ(state->FWVersion, "2.0");
  EXPECT_EQ(state->UpTime, 0);
  EXPECT_EQ(state->EndpointNum, 0);
  for (const char* bad : {"", "garbage", "[1]", "\"text\"", "{\"a\":"})
    EXPECT_FALSE(DecodeEndpointState(bad).ok()) << bad;

  auto data = DecodePlatformData(R"({"wifiSsid":"net","signal":-60,"ip":"10.0.0.2","up":true})");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, (std::map<std::string, std::string>{{"ip", "10.0.0.2"}, {"wifiSsid", "net"}}));
  EXPECT_FALSE(DecodePlatformData("not json").ok());
  EXPECT_FALSE(DecodePlatformData("[]").ok());
}

}  // namespace
}  // namespace tyvo::node_state
