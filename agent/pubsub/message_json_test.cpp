/*
 * Checks each bus record's type number and text form, the exact JSON text that json::Text writes
 * for each ToJson form, and ParseMqttPublishMessage on round trips and on bad input. Each test
 * builds records in memory, renders them and compares whole strings. A change to key order, key
 * names, base64 or number formatting therefore shows up as a mismatch.
 */
#include "agent/pubsub/message_json.h"

#include <gtest/gtest.h>

#include "libs/json_fields/write.h"

namespace tyvo::pubsub {
namespace {

TEST(MessagesTest, TextFormsAndTypes) {
  auto start = std::make_shared<ConsumeStartMessage>();
  start->ID = "AA:BB";
  auto updated = std::make_shared<EndpointUpdatedMessage>();
  updated->DeviceId = "dev1";
  auto mqtt = std::make_shared<MqttPublishMessage>();
  mqtt->Topic = "events";
  auto log = std::make_shared<EpLogEventData>();
  log->Address = "CC:DD";
  auto uploaded = std::make_shared<NodeUploadedSamplesEventData>();
  uploaded->NodeID = "node7";
  // EndpointConfigurationMessage needs some Config type, and this local one only has to give a
  // text form; its String result is the part after "configured EP " in the expected text below.
  struct Config {
    std::string String() const { return "{Rate:3}"; }
  };
  // Each case pairs a record with its expected Type() number and String() text. NodeUpdateMessage
  // gives the same fixed text whatever value it holds, so an empty one is enough.
  const std::tuple<MessagePtr, int, std::string> cases[] = {
      {start, 0, "consumer start from EP: AA:BB"},
      {std::make_shared<ConsumeFinishMessage>("AA:BB"), 1, "consumer finish from EP: AA:BB"},
      {std::make_shared<EndpointConfigurationMessage<Config>>(), 2, "configured EP {Rate:3}"},
      {std::make_shared<EpConnectedMessage>("AA:BB"), 3, "endpoint AA:BB connected"},
      {updated, 4, "EP firmware updated dev1"},
      {log, 10, "CC:DD"},
      {uploaded, 11, "node7"},
      {std::make_shared<NodeUpdateMessage>(""), 12, "node finished OTA"},
      {mqtt, 14, "publishing mqtt message with topic events"},
      {std::make_shared<MqttStatusCheckMessage>(true), 15, "MQTT status: true"},
  };
  for (const auto& [message, type, text] : cases) {
    EXPECT_EQ(message->Type(), type);
    EXPECT_EQ(message->String(), text);
  }
}

TEST(MessageJsonTest, KeysInFieldOrderWithTheSpecialForms) {
  EpConnectedEventData connected;
  connected.EventType = kEpConnectedEventType;
  connected.Address = "AA:BB";
  connected.EventTime = 1700000000;
  // Values is a std::map, so its keys come out sorted ("bleRSSI" first) whatever order they are
  // given in. Fields left unset still appear as empty strings.
  connected.Values = {{"upTimeSec", 5}, {"bleRSSI", -60}, {"isNormalTermination", true}, {"temperature", 21.5}};
  connected.NodeID = "n1";
  EXPECT_EQ(json::Text(ToJson(connected)),
            R"({"type":"epConEvent","mac":"AA:BB","eventTime":1700000000,)"
            R"("values":{"bleRSSI":-60,"isNormalTermination":true,"temperature":21.5,"upTimeSec":5},)"
            R"("hwRevision":"","fwVersion":"","nodeId":"n1","nodeAppVersion":""})");

  EpLogEventData log;
  log.EventType = kEpLogEventType;
  log.EventID = 65535;
  // The lone 0xff byte is not valid UTF-8; the expected text has the replacement character's bytes
  // in its place, so the output stays valid JSON text.
  log.Data = "bad \xff byte";
  EXPECT_EQ(json::Text(ToJson(log)),
            "{\"type\":\"epLogEvent\",\"mac\":\"\",\"nodeId\":\"\",\"eventID\":65535,\"eventTime\":0,"
            "\"data\":\"bad \xef\xbf\xbd byte\"}");

  NodeUploadedSamplesEventData uploaded;
  uploaded.EventType = kNodeSamplesUploadEventType;
  uploaded.DurationSec = 3;
  uploaded.Success = true;
  uploaded.SizeBytes = 1024;
  EXPECT_EQ(json::Text(ToJson(uploaded)),
            R"({"type":"nodeSamplesUploadEvent","nodeId":"","durationSec":3,"success":true,"SizeBytes":1024})");

  EndpointUpdatedMessage updated;
  // id is set to show it stays out of the JSON form; the expected text has no "id" key.
  updated.id = 99;
  updated.DeviceId = "d";
  updated.DeviceType = "ble";
  updated.Success = true;
  // 123456780 ns renders as ".12345678": the trailing zero is dropped, and at most nine fractional
  // digits are kept.
  updated.UpdatedAt = SysTime(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(123456780));
  // Pins the process time zone to UTC before the time is rendered.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(json::Text(ToJson(updated)),
            R"({"deviceId":"d","deviceType":"ble","previousVersion":"","targetVersion":"","success":true,)"
            R"("updatedAt":"2023-11-14T22:13:20.12345678Z"})");

  ConsumeStartMessage start;
  start.ID = "AA";
  start.Rssi = -70;
  start.Timestamp = 5;
  EXPECT_EQ(json::Text(ToJson(start)), R"({"ID":"AA","Rssi":-70,"Timestamp":5})");
  // The status check renders as a bare JSON boolean, not as an object.
  EXPECT_EQ(json::Text(ToJson(MqttStatusCheckMessage(false))), "false");
}

TEST(MessageJsonTest, ConnectedEventValuesWithoutFractions) {
  EpConnectedEventData connected;
  // Whole-valued doubles (3000.0, 25.0) must be written without a fraction, the same way as the
  // integer 3600.
  connected.Values = {{"batteryMv", 3000.0}, {"temperature", 25.0}, {"upTimeSec", 3600}};
  const nlohmann::ordered_json json = ToJson(connected);
  // Only the values part is located with find; the full text is printed on failure.
  EXPECT_NE(json::Text(json).find(R"("values":{"batteryMv":3000,"temperature":25,"upTimeSec":3600})"),
            std::string::npos)
      << json::Text(json);
}

TEST(MessageJsonTest, MqttMessageRoundTripAndOmittedFlowTag) {
  MqttPublishMessage message;
  // The length 9 is given explicitly because the leading NUL byte would otherwise end the C
  // string. Those nine bytes are what "AP9wYXlsb2Fk" encodes.
  message.Data = std::string("\x00\xffpayload", 9);
  message.Topic = "events/samples";
  message.Persist = true;
  const std::string text = json::Text(ToJson(message));
  // "newFlowTag" is absent while false, but "NoBaseTopic" is written even when false.
  EXPECT_EQ(text, R"({"data":"AP9wYXlsb2Fk","topic":"events/samples","Persist":true,"NoBaseTopic":false})");
  message.NewFlowTag = true;
  EXPECT_EQ(json::Text(ToJson(message)),
            R"({"data":"AP9wYXlsb2Fk","topic":"events/samples","newFlowTag":true,"Persist":true,"NoBaseTopic":false})");

  // Parses the text form with the flow tag set, so all five fields come back through
  // ParseMqttPublishMessage.
  auto parsed = ParseMqttPublishMessage(json::Text(ToJson(message)));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->Data, message.Data);
  EXPECT_EQ(parsed->Topic, message.Topic);
  EXPECT_TRUE(parsed->NewFlowTag);
  EXPECT_TRUE(parsed->Persist);
  EXPECT_FALSE(parsed->NoBaseTopic);
}

TEST(MessageJsonTest, BadMqttMessagesGiveErrors) {
  // Each input must produce exactly this error text. An empty text is not JSON, an array is not an
  // object, and a number or string in place of the expected type names the offending key.
  const std::pair<const char*, const char*> cases[] = {
      {"", "mqtt message: invalid JSON"},
      {"[1]", "mqtt message: not a JSON object"},
      {R"({"data":"!!!!"})", "mqtt message: data is not base64"},
      {R"({"data":5})", "mqtt message: wrong type for \"data\""},
      {R"({"Persist":"yes"})", "mqtt message: wrong type for \"Persist\""},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(ParseMqttPublishMessage(text).error().message(), error) << text;
  // A null "data" and an unknown key are both accepted; Data keeps its empty zero value.
  auto empty = ParseMqttPublishMessage(R"({"data":null,"other":1})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Data, "");
}

}  // namespace
}  // namespace tyvo::pubsub
