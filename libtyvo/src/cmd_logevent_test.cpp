/*
 * Checks that CmdLogEvent sends one request and finishes on the first reply. It also checks that
 * it fills an EndpointLogEventResult from that reply's parameters, data and status, for a complete
 * event, events missing one parameter, a command error and an empty queue.
 */
#include "libtyvo/src/cmd_logevent.h"

#include <gtest/gtest.h>

#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::cmd_logevent {
namespace {

using cmd_test::Bytes;
using endpoint::EndpointLogEventResult;

TEST(CmdLogEvent, FillsTheRecordFromTheReply) {
  // Parameters 1 to 4 are expected to be the timestamp's 16-bit words, lowest first, giving
  // 0x1111222233334444. Dropping P3 zeroes the third word and sets status to BAD_PARAMS, while
  // dropping P5 only leaves event_status at 0.
  const std::map<uint8_t, uint16_t> all = {{0, 7}, {1, 0x4444}, {2, 0x3333}, {3, 0x2222}, {4, 0x1111}, {5, 2}};
  auto without = [&](uint8_t k) {
    auto params = all;
    params.erase(k);
    return params;
  };
  struct Case {
    const char* name;
    cmd_test::Reply reply;
    uint16_t event_id;
    uint64_t timestamp_ms;
    uint16_t event_status;
    Bytes data;
    uint8_t status;
    uint8_t cmd_error;
  };
  // Only the reply status kCmdErrorStatus sets cmd_error. An empty queue is reported through
  // status instead, and neither case keeps any event field.
  const Case cases[] = {
      {"complete event", cmd_test::ok(Bytes{0xAB}, all), 7, 0x1111222233334444, 2, {0xAB}, 0, 0},
      {"without P3", cmd_test::ok_without_data(without(3)), 7, 0x1111000033334444, 2, {}, errors::BAD_PARAMS, 0},
      {"without P5", cmd_test::ok_without_data(without(5)), 7, 0x1111222233334444, 0, {}, 0, 0},
      {"command error", cmd_test::failing(kCmdErrorStatus), 0, 0, 0, {}, 0, 1},
      {"queue empty", cmd_test::failing(packet::QOMB_STATUS_LOG_EVENT_QUEUE_EMPTY), 0, 0, 0, {}, errors::BAD_PARAMS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmd_test::CommandDriver<EndpointLogEventResult> driver(
        [](auto tx) { return std::make_unique<CmdLogEvent>(std::move(tx)); });
    EXPECT_EQ(cmd_test::attribute_of(driver.last_request()), 0x0112);
    driver.reply(c.reply);
    EXPECT_FALSE(driver.active());
    const EndpointLogEventResult event = driver.value();
    EXPECT_EQ(event.event_id, c.event_id);
    EXPECT_EQ(event.timestamp_ms, c.timestamp_ms);
    EXPECT_EQ(event.event_status, c.event_status);
    EXPECT_EQ(event.data, c.data);
    EXPECT_EQ(event.status, c.status);
    EXPECT_EQ(event.cmd_error, c.cmd_error);
  }
}

}  // namespace
}  // namespace tyvo::cmd_logevent
