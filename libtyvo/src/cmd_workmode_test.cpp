/*
 * Checks CmdWorkMode's request shape (opcode, attribute, parameter present only on SET) and the
 * record it builds from accepted and refused replies for both directions.
 */
#include "libtyvo/src/cmd_workmode.h"

#include <gtest/gtest.h>

#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::cmd_workmode {
namespace {

using cmd_test::Bytes;
using endpoint::WorkMode;

TEST(CmdWorkMode, SetsAndReadsTheMode) {
  struct Case {
    const char* name;
    bool set_get;
    uint16_t mode;
    cmd_test::Reply reply;
    uint16_t expected_mode;
    uint8_t expected_status;
  };
  // A refused SET still reports the requested mode 2 with status 0. A GET decodes 01 00 as mode 1.
  // A refused GET with no data reports mode 0 with status 0.
  const Case cases[] = {
      {"set accepted", true, MotionDetection, cmd_test::ok(), 2, 1},
      {"set refused", true, MotionDetection, cmd_test::failing(22), 2, 0},
      {"get", false, 0, cmd_test::ok(Bytes{1, 0}), 1, 1},
      {"get refused", false, 0, cmd_test::failing(19), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmd_test::CommandDriver<WorkMode> driver(
        [&](auto tx) { return std::make_unique<CmdWorkMode>(std::move(tx), c.set_get, c.mode); });
    const packet::Qomb& request = driver.last_request();
    EXPECT_EQ(request.opcode.val, c.set_get ? packet::QOMB_OPCODE_SET : packet::QOMB_OPCODE_GET);
    EXPECT_EQ(cmd_test::attribute_of(request), 0x010F);
    // A GET carries no parameter 0 at all, rather than carrying 0.
    EXPECT_EQ(request.get_param(0), c.set_get ? std::optional<uint16_t>(c.mode) : std::nullopt);
    driver.reply(c.reply);
    const WorkMode result = driver.value();
    EXPECT_EQ(result.work_mode, c.expected_mode);
    EXPECT_EQ(result.status, c.expected_status);
  }
}

TEST(CmdWorkMode, ShortGetReplyIsABadReply) {
  cmd_test::CommandDriver<WorkMode> driver(
      [](auto tx) { return std::make_unique<CmdWorkMode>(std::move(tx), false, 0); });
  // A single data byte is too short for first_two, so an accepted GET turns it into a BAD_PARAMS
  // error.
  driver.reply(cmd_test::ok(Bytes{1}));
  auto result = driver.result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error()->get_type(), errors::BAD_PARAMS);
}

}  // namespace
}  // namespace tyvo::cmd_workmode
