/*
 * Checks the log text of an endpoint identity, the key order and omitted keys of the metrics JSON,
 * and the message and kind that each endpoint error constructor gives.
 */
#include "agent/components/collector/acquisition/common/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/components/collector/acquisition/common/errors.h"

namespace tyvo::acquisition {
namespace {

TEST(EndpointInfo, IdentityText) {
  EndpointInfo info{
      "u1",        "EP", "t2", {{"r", "hw1", "fw9"}}, {{0, kSensorVibration, SensorAxis{1}}, {1, SensorType{7}, {}}},
      "02.01.2001"};
  // Each revision line prints firmware before hardware. A sensor with an unnamed code and no axis
  // prints "unknown" followed by an empty axis.
  EXPECT_EQ(info.String(),
            "\n|| u1 - EP - t2 - 02.01.2001\n"
            "|| r - fw9 - hw1\n"
            "|| 0 - vibration - vertical\n"
            "|| 1 - unknown - \n");
}

TEST(EndpointMetrics, JsonKeysInOrder) {
  EndpointMetrics m;
  m.Num = 2;
  m.ID = "AA";
  m.Type = "ble";
  m.Device = "ble0";
  m.LastReady = Timestamp::FromUnix(1700000000);
  // Revision fields are Name, HWRevision and FWVersion, so the empty hardware revision is left out
  // of the JSON below.
  m.Revisions = {{"main", "", "1.2"}};
  // The second sensor has axis code 0 and a default LastSample, so its axis key is dropped and its
  // time is the Unix value of a default Timestamp, -62135596800.
  m.Sensors = {{0, kSensorVibration, SensorAxis{2}, Timestamp::FromUnix(5), 3}, {4, kSensorTemp, {}, {}, 0}};
  m.Temperature = 23.4f;
  m.TimeoutCount = 7;
  // Conversion goes through the to_json overload for EndpointMetrics; ordered_json keeps keys in
  // insertion order, so the dump follows the order in which they are set.
  nlohmann::ordered_json j = m;
  EXPECT_EQ(
      j.dump(),
      R"({"num":2,"id":"AA","type":"ble","device":"ble0","ready":false,"last_ready_time":1700000000,)"
      R"("revisions":[{"name":"main","fw_version":"1.2"}],)"
      R"("sensors":[{"num":0,"type":"vibration","axis":"horizontal","last_sample_time":5,"queued_samples_count":3},)"
      R"({"num":4,"type":"temp","last_sample_time":-62135596800,"queued_samples_count":0}],)"
      R"("name":"","uuid":"","battery":0,"temp":23.4,"node_sent_bytes":0,"node_received_bytes":0,)"
      R"("node_total_sent_bytes":0,"node_total_received_bytes":0,"ep_sent_bytes":0,"ep_received_bytes":0,)"
      R"("ep_total_sent_bytes":0,"ep_total_received_bytes":0,"retries_count":0,"commands_completed_count":0,)"
      R"("timeout_count":7,"connection_lost_count":0,"ep_connection_lost_count":0})");
}

TEST(EndpointErrors, TextsAndKinds) {
  struct Case {
    Error error;
    int kind;
    const char* text;
  };
  const Case cases[] = {
      {EndpointNotReadyError("E1"), kEndpointNotReady, "endpoint E1 is not ready"},
      {EndpointTimeoutError("E1"), kEndpointTimeout, "endpoint E1 command timeout"},
      {EndpointConnectionClosedError("E1"), kEndpointConnectionClosed, "endpoint E1 connection lost during command"},
      {NoSampleError("E1", {3, kSensorMagnetic, {}}), kNoSample, "endpoint E1, sensor 3 (magnetic) has no sample"},
      {NoSuchSensorError("E1", 9), kNoSuchSensor, "endpoint E1 has no sensor 9"},
      {StreamFailError("E1", 1), kStreamFail, "endpoint E1 failed in streaming on sensor 1"},
      {SampleCrcFailError("E1", 1), kSampleCrcFail, "endpoint E1 got CRC mismatch on Sample from sensor 1"},
      {SampleDecompressionFailError("E1", 2), kSampleDecompressionFail,
       "endpoint E1 failed during decompression of a Sample from sensor 2"},
  };
  // Each error must both match its kind through Is and carry the exact message.
  for (const Case& c : cases) {
    EXPECT_TRUE(c.error.Is(c.kind)) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
  }
}

}  // namespace
}  // namespace tyvo::acquisition
