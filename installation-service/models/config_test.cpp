/*
 * Tests decoding, encoding, validation and the log form of the installation configuration, each
 * from JSON text. Decoding checks case-blind keys, ignored unknown keys, null and missing keys
 * left empty, and rejection of wrong kinds. Encoding pins the exact key order and nulls of a
 * default configuration and checks a round trip. Validation runs a table of documents against
 * exact error messages, and the log form check makes sure no password or token value appears.
 */
#include "installation-service/models/config.h"

#include <gtest/gtest.h>

namespace tyvo::installation {
namespace {

// A failed decode records a test failure but returns a default Config so the calling test can go
// on.
Config Decoded(std::string_view text) {
  auto config = Config::Decode(Json::parse(text));
  EXPECT_TRUE(config.ok()) << config.error().message();
  return config.ok() ? *config : Config();
}

TEST(InstallationConfigTest, DecodesKeysInAnyCaseAndLeavesMissingOnesEmpty) {
  // Covers upper-case keys, an unknown key, UINT64_MAX taking the unsigned branch, a partial
  // optional record, and null for both an optional record and a text field.
  Config config = Decoded(R"({"CONNECTIONMODE":"wifi","WifiSettings":{"SSID":"net","Password":"12345678"},
      "endpoints":["AA:BB:CC:DD:EE:FF"],"cellularSettings":{"homeOnlyMtu":true},"unknown":[1],
      "samplingSettings":{"epclock":18446744073709551615},"iotMqttSettings":{"brokerUri":"ssl://b"},
      "iotServiceSettings":null,"nodeId":null})");
  EXPECT_EQ(config.ConnectionMode, "wifi");
  EXPECT_EQ(config.WifiSettings.Ssid, "net");
  EXPECT_EQ(config.WifiSettings.Password, "12345678");
  EXPECT_TRUE(config.CellularSettings.GsmHomeOnly);
  EXPECT_EQ(config.SamplingSettings.EPClock, UINT64_MAX);
  ASSERT_TRUE(config.IotMqttSettings);
  EXPECT_EQ(config.IotMqttSettings->BrokerUri, "ssl://b");
  // Only brokerUri was sent, so the record's other texts stay absent rather than empty.
  EXPECT_EQ(config.IotMqttSettings->GoogleProjectId, std::nullopt);
  EXPECT_FALSE(config.IotServiceSettings);
  EXPECT_EQ(config.NodeId, "");

  // A null document decodes to the default configuration.
  EXPECT_EQ(Decoded("null"), Config());
  // In order: a top-level array, a number for text, text for a list, a number in a list, a
  // negative and a fractional number, text for a flag, and an array for an optional record.
  for (const char* wrong : {"[]", R"({"connectionMode":1})", R"({"endpoints":"AA"})", R"({"endpoints":[1]})",
                            R"({"samplingSettings":{"interval":-1}})", R"({"samplingSettings":{"interval":1.5}})",
                            R"({"cellularSettings":{"homeOnlyMtu":"yes"}})", R"({"iotMqttSettings":[]})"}) {
    EXPECT_FALSE(Config::Decode(Json::parse(wrong)).ok()) << wrong;
  }
}

TEST(InstallationConfigTest, EncodesEveryKeyWithNullForAbsentParts) {
  // Pins every key in Encode's order, with null for the absent endpoint list and optional records.
  EXPECT_EQ(
      Config().Encode().dump(),
      R"({"connectionMode":"","wifiSettings":{"ssid":"","password":""},"cellularSettings":{"apn":"","homeOnlyMtu":false},)"
      R"("endpoints":null,"nodeId":"","samplingSettings":{"frequency":0,"duration":0,"interval":0,"epclock":0},)"
      R"("adapterSettings":{"url":"","token":""},"otaSettings":{"url":"","token":"","pollFrequency":"","distributionChannel":""},)"
      R"("trackingSettings":{"url":"","token":""},"iotDispatcherSettings":{"url":"","token":""},)"
      R"("iotMqttSettings":null,"iotServiceSettings":null})");
  // An empty list and an optional record with two absent texts must both survive a round trip
  // unchanged.
  Config config = Decoded(R"({"iotMqttSettings":{"googleIotRegistry":"r"},"endpoints":[]})");
  EXPECT_EQ(Config::Decode(config.Encode()).value(), config);
}

TEST(InstallationConfigTest, Validation) {
  struct Case {
    const char* json;
    // Compared exactly; a mismatch fails even when ok-ness agrees.
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"connectionMode":"cable"})", ""},
      {R"({"connectionMode":"WiFi"})", "invalid connection mode WiFi"},
      {R"({"connectionMode":""})", "invalid connection mode "},
      {R"({"connectionMode":"wifi","wifiSettings":{"password":"12345678"}})", "missing wifi ssid"},
      {R"({"connectionMode":"wifi","wifiSettings":{"ssid":"n","password":"1234567"}})",
       "passphrase must be at least 8 chars long"},
      {R"({"connectionMode":"wifi","wifiSettings":{"ssid":"n","password":"12345678"}})", ""},
      {R"({"connectionMode":"wifi","wifiSettings":{"ssid":"123456789012345678901234567890123","password":"12345678"}})",
       "wifi ssid is longer than 32 bytes"},
      {R"({"connectionMode":"wifi","wifiSettings":{"ssid":"a\nb","password":"12345678"}})",
       "wifi ssid holds a control character"},
      {R"({"connectionMode":"cellular"})", "missing cellular apn"},
      {R"({"connectionMode":"cellular","cellularSettings":{"apn":"internet"}})", ""},
      {R"({"connectionMode":"cable","endpoints":["aa:bb:cc:dd:ee:ff","AA:BB:CC:DD:EE:00"]})", ""},
      {R"({"connectionMode":"cable","endpoints":["aabbccddeeff"]})", "address aabbccddeeff: invalid MAC address"},
      {R"({"connectionMode":"cable","endpoints":["aa-bb-cc-dd-ee-ff"]})",
       "address aa-bb-cc-dd-ee-ff: an endpoint address must be six octets joined by \":\""},
      {R"({"connectionMode":"cable","endpoints":["aabb.ccdd.eeff"]})",
       "address aabb.ccdd.eeff: an endpoint address must be six octets joined by \":\""},
      {R"({"connectionMode":"cable","endpoints":["aa:bb:cc:dd:ee:ff:00:11"]})",
       "address aa:bb:cc:dd:ee:ff:00:11: an endpoint address must be six octets joined by \":\""},
      {R"({"connectionMode":"cable","endpoints":["aa:bb:cc:dd:ee:ff","AA:BB:CC:DD:EE:FF"]})",
       "address AA:BB:CC:DD:EE:FF: listed twice"},
      // Tokens and addresses go into requests: a line break would add headers of its own.
      {R"({"connectionMode":"cable","iotDispatcherSettings":{"url":"https://d","token":"T\r\nX-Injected: via-installer"}})",
       "iotDispatcherSettings.token holds a control character"},
      {R"({"connectionMode":"cable","adapterSettings":{"token":"T\n"}})",
       "adapterSettings.token holds a control character"},
      {R"({"connectionMode":"cable","otaSettings":{"token":"T\u0000"}})",
       "otaSettings.token holds a control character"},
      {R"({"connectionMode":"cable","trackingSettings":{"token":"T\r"}})",
       "trackingSettings.token holds a control character"},
      {R"({"connectionMode":"cable","otaSettings":{"url":"https://o/\r\nX: y"}})",
       "otaSettings.url holds a control character"},
      {R"({"connectionMode":"cable","trackingSettings":{"url":"https://t\n"}})",
       "trackingSettings.url holds a control character"},
      {R"({"connectionMode":"cable","adapterSettings":{"url":"https://a\n"}})",
       "adapterSettings.url holds a control character"},
      {R"({"connectionMode":"cable","iotDispatcherSettings":{"url":"https://d\n"}})",
       "iotDispatcherSettings.url holds a control character"},
      {R"({"connectionMode":"cable","iotMqttSettings":{"brokerUri":"ssl://b:8883\n"}})",
       "iotMqttSettings.brokerUri holds a control character"},
      {R"({"connectionMode":"cable","iotServiceSettings":{"url":"https://s\u001b[2J"}})",
       "iotServiceSettings.url holds a control character"},
      {R"({"connectionMode":"cable","iotDispatcherSettings":{"url":"https://d/x?a=b","token":"A-token_with.all/sorts+="},
          "iotMqttSettings":{"brokerUri":null},"iotServiceSettings":{}})",
       ""},
  };
  // An accepted configuration must also report an empty message, since both checks run for every
  // case.
  for (const Case& c : cases) {
    Error invalid = Decoded(c.json).Validate();
    EXPECT_EQ(invalid.ok(), std::string(c.message).empty()) << c.json;
    EXPECT_EQ(invalid.message(), c.message) << c.json;
  }
}

// Every password and token value contains "secret", so one search shows they are all hidden. The
// exact text also shows an absent list printed as [], an absent optional record as <nil> and a
// present one as &{...}.
TEST(InstallationConfigTest, LogFormHidesPasswordAndTokens) {
  Config config = Decoded(R"({"connectionMode":"wifi","wifiSettings":{"ssid":"n","password":"pw-secret"},
      "adapterSettings":{"url":"a","token":"t-secret"},"otaSettings":{"token":"t-secret"},
      "trackingSettings":{"token":"t-secret"},"iotDispatcherSettings":{"token":"t-secret"},
      "iotServiceSettings":{"url":"s"}})");
  std::string text = config.String();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(
      text,
      "{ConnectionMode:wifi WifiSettings:{Ssid:n Password:} CellularSettings:{Apn: GsmHomeOnly:false} Endpoints:[] "
      "NodeId: SamplingSettings:{Frequency:0 Duration:0 Interval:0 EPClock:0} AdapterSettings:{Url:a Token:} "
      "OtaSettings:{Url: Token: PollFrequency: DistributionChannel:} TrackingSettings:{Url: Token:} "
      "IotDispatcherSettings:{Url: Token:} IotMqttSettings:<nil> IotServiceSettings:&{Url:s}}");
}

}  // namespace
}  // namespace tyvo::installation
