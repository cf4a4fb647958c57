/*
 * Drives CmdCfg through the test command driver. Each case checks the request built for a key and
 * direction, then the result taken from a reply, then which inputs checked_param refuses before
 * any command exists.
 */
#include "libtyvo/src/cmd_cfg.h"

#include <gtest/gtest.h>

#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::cmd_cfg {
namespace {

using cmd_test::Bytes;
using endpoint::EndpointCfgResult;

cmd_test::CommandDriver<EndpointCfgResult> start(uint8_t key, bool set_get, Bytes data) {
  // Every case here is a valid call, so checked_param must accept it before the command is built
  // from its result.
  const auto param = checked_param(key, set_get, data);
  EXPECT_TRUE(param);
  return cmd_test::CommandDriver<EndpointCfgResult>(
      [&](auto tx) { return std::make_unique<CmdCfg>(std::move(tx), *param, data, set_get); });
}

TEST(CmdCfg, MapsEachKeyToItsAttributeAndEncoding) {
  struct Case {
    uint8_t key;
    bool set_get;
    Bytes data;
    uint16_t opcode;
    uint16_t attribute;
    std::optional<uint16_t> p0, p1;
    Bytes sent_data;
  };
  // Word settings put the first two data bytes, little-endian, into P1 with P0 = 0: E8 03 gives
  // 1000, and 0A 00 FF gives 10 with the third byte ignored. A GET of them sends P0 only, while
  // other keys send their bytes as data, of any length, and no parameters.
  const Case cases[] = {
      {0, true, {0xE8, 0x03}, packet::QOMB_OPCODE_SET, 0x0201, 0, 1000, {}},
      {0, false, {}, packet::QOMB_OPCODE_GET, 0x0201, 0, std::nullopt, {}},
      {1, true, {0x0A, 0x00, 0xFF}, packet::QOMB_OPCODE_SET, 0x0200, 0, 10, {}},
      {2, false, {}, packet::QOMB_OPCODE_GET, 0x0202, 0, std::nullopt, {}},
      {3,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8},
       packet::QOMB_OPCODE_SET,
       0x0106,
       std::nullopt,
       std::nullopt,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {3, false, {}, packet::QOMB_OPCODE_GET, 0x0106, std::nullopt, std::nullopt, {}},
      {4, true, {9, 9}, packet::QOMB_OPCODE_SET, 0x0203, std::nullopt, std::nullopt, {9, 9}},
      {5, true, {1}, packet::QOMB_OPCODE_SET, 0x0204, std::nullopt, std::nullopt, {1}},
      {6, true, {0x1F, 0x00}, packet::QOMB_OPCODE_SET, 0x0205, std::nullopt, std::nullopt, {0x1F, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + (c.set_get ? " set" : " get"));
    auto driver = start(c.key, c.set_get, c.data);
    const packet::Qomb& request = driver.last_request();
    EXPECT_EQ(request.opcode.val, c.opcode);
    EXPECT_EQ(cmd_test::attribute_of(request), c.attribute);
    EXPECT_EQ(request.get_param(0), c.p0);
    EXPECT_EQ(request.get_param(1), c.p1);
    EXPECT_EQ(request.get_data(), c.sent_data);
  }
}

TEST(CmdCfg, ResultCarriesTheReplyDataOnSuccessOnly) {
  auto good = start(0, false, {});
  good.reply(cmd_test::ok(Bytes{0x10, 0x27}));
  EndpointCfgResult result = good.value();
  EXPECT_EQ(result.result, (Bytes{0x10, 0x27}));
  EXPECT_EQ(result.status, 1);

  // A refused reply yields status 0 and drops the data it carried; only status OK copies the data
  // and sets status 1.
  auto refused = start(6, true, {1});
  refused.reply(cmd_test::failing(packet::QOMB_STATUS_NOT_ALLOWED, Bytes{1, 2}));
  result = refused.value();
  EXPECT_TRUE(result.result.empty());
  EXPECT_EQ(result.status, 0);
}

TEST(CmdCfg, RefusesUnknownKeysAndShortWordSettings) {
  // The counter is an int so that reaching 255 ends the loop; a uint8_t counter would wrap to 0
  // and never stop.
  for (int key = 7; key <= 255; ++key) {
    EXPECT_FALSE(checked_param(static_cast<uint8_t>(key), true, Bytes{1, 0}));
    EXPECT_FALSE(checked_param(static_cast<uint8_t>(key), false, {}));
  }
  EXPECT_FALSE(checked_param(0, true, Bytes{1}));
  EXPECT_FALSE(checked_param(2, true, {}));
  // A GET of a word setting needs no data, and a setting that is not a word setting may be written
  // with none.
  EXPECT_TRUE(checked_param(2, false, {}));
  EXPECT_TRUE(checked_param(6, true, {}));
  // 65536 bytes are more than the room one message leaves for data.
  EXPECT_FALSE(checked_param(3, true, Bytes(65536)));
}

}  // namespace
}  // namespace tyvo::cmd_cfg
