/*
 * Drives CmdInfo with a scripted reply for each request. The tests check the order and parameters
 * of the requests, and how each reply, failed reply or odd data lands in the identity record.
 */
#include "libtyvo/src/cmd_info.h"

#include <gtest/gtest.h>

#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::cmd_info {
namespace {

using cmd_test::Bytes;
using cmd_test::CommandDriver;
using cmd_test::failing;
using cmd_test::ok;
using cmd_test::Reply;
using endpoint::EndpointInfo;

CommandDriver<EndpointInfo> start() {
  return CommandDriver<EndpointInfo>([](auto tx) { return std::make_unique<CmdInfo>(std::move(tx)); });
}

// Answers the identity requests in order: name, type, uuid, firmware, sensor count, one type
// and one orientation reply per sensor (at least one each), hardware type.
struct Script {
  Reply name = ok(Bytes{'E', 'P', '1'});
  Reply type = ok(Bytes{'v', 'i', 'b'});
  Reply uuid = ok(Bytes{1, 2, 3, 4});
  Reply fw = ok(Bytes{0x01, 0x02, 0x10, 0x00});
  // Two sensors, so two type and two orientation replies follow.
  Reply count = ok(Bytes{2, 0});
  std::vector<Reply> types{ok(Bytes{5, 0}), ok(Bytes{6, 0})};
  std::vector<Reply> orientations{ok(Bytes{1, 0}), ok(Bytes{2, 0})};
  Reply hw = ok(Bytes{'r', '3'});
};

EndpointInfo run(CommandDriver<EndpointInfo>& driver, const Script& s) {
  for (const Reply* r : {&s.name, &s.type, &s.uuid, &s.fw, &s.count}) driver.reply(*r);
  // All type replies come before any orientation reply, since the command asks every sensor's type
  // first.
  for (const Reply& r : s.types) driver.reply(r);
  for (const Reply& r : s.orientations) driver.reply(r);
  driver.reply(s.hw);
  EXPECT_FALSE(driver.active());
  return driver.value();
}

TEST(CmdInfo, ReadsEveryAttributeInOrder) {
  auto driver = start();
  const EndpointInfo info = run(driver, Script{});
  // One GET per step, with the sensor-type and orientation attributes each appearing once per
  // sensor.
  const std::vector<uint16_t> expected = {0x0102, 0x0101, 0x0103, 0x0104, 0x010C,
                                          0x010D, 0x010D, 0x010E, 0x010E, 0x0113};
  ASSERT_EQ(driver.requests().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(driver.requests()[i].opcode.val, packet::QOMB_OPCODE_GET);
    EXPECT_EQ(cmd_test::attribute_of(driver.requests()[i]), expected[i]) << i;
  }
  // P0 carries the sensor index, 0 then 1.
  EXPECT_EQ(driver.requests()[5].get_param(0), 0);
  EXPECT_EQ(driver.requests()[6].get_param(0), 1);
  EXPECT_EQ(info.name, "EP1");
  EXPECT_EQ(info.endpoint_type, "vib");
  EXPECT_EQ(info.uuid, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(info.revision.name, "ebbo the king");
  // Firmware bytes 01 02 10 00 are read with the last two swapped.
  EXPECT_EQ(info.revision.fw_version, "01.02.00.10");
  EXPECT_EQ(info.revision.hw_revision, "r3");
  EXPECT_EQ(info.driver_version, "02.01.2001");
  ASSERT_EQ(info.sensors.size(), 2u);
  // The second sensor keeps index 1, with type 6 and orientation 2 from its replies.
  EXPECT_EQ(info.sensors[1].num, 1);
  EXPECT_EQ(info.sensors[1].sensor_type, 6);
  EXPECT_EQ(info.sensors[1].axis, 2);
}

TEST(CmdInfo, TurnsFailuresAndOddDataIntoTexts) {
  struct Case {
    const char* name;
    void (*edit)(Script&);
    const char* field;
    std::string expected;
  };
  // Each case edits one reply of the default script and checks the one text it lands in. Name
  // bytes are read as character codes, so E9 becomes the two UTF-8 bytes C3 A9 and zero bytes are
  // left out, while the hardware type must already be valid UTF-8.
  const Case cases[] = {
      {"zero bytes dropped from the name",
       [](Script& s) {
         s.name.data = Bytes{0x41, 0x42, 0, 0};
       },
       "name", "AB"},
      {"name byte E9 is U+00E9", [](Script& s) { s.name.data = Bytes{0xE9}; }, "name", "\xC3\xA9"},
      {"failing name", [](Script& s) { s.name = failing(6); }, "name", "error = 6"},
      {"failing type", [](Script& s) { s.type = failing(22); }, "type", "error = 22"},
      {"three firmware bytes",
       [](Script& s) {
         s.fw.data = Bytes{1, 2, 3};
       },
       "fw", "error"},
      {"failing hardware type", [](Script& s) { s.hw = failing(6); }, "hw", "sarn_alpha"},
      {"hardware type not UTF-8",
       [](Script& s) {
         s.hw.data = Bytes{0xC3, 0x28};
       },
       "hw", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    c.edit(script);
    auto driver = start();
    const EndpointInfo info = run(driver, script);
    const std::string field = c.field;
    // Picks the record field named by the case; any name not matched falls to the hardware
    // revision.
    const std::string& actual = field == "name"   ? info.name
                                : field == "type" ? info.endpoint_type
                                : field == "fw"   ? info.revision.fw_version
                                                  : info.revision.hw_revision;
    EXPECT_EQ(actual, c.expected);
  }
}

TEST(CmdInfo, NoSensorsStillAsksForSensorZero) {
  Script script;
  script.count.data = Bytes{0, 0};
  // resize keeps just the first type and orientation reply, the ones sensor 0 is still asked for.
  script.types.resize(1);
  script.orientations.resize(1);
  auto driver = start();
  const EndpointInfo info = run(driver, script);
  EXPECT_TRUE(info.sensors.empty());
  // Five identity requests, one type, one orientation and the hardware type make eight.
  EXPECT_EQ(driver.requests().size(), 8u);
}

TEST(CmdInfo, SensorWithAFailedReplyIsLeftOut) {
  Script script;
  script.count.data = Bytes{3, 0};
  // Sensor 1's type fails, so it is dropped while sensor 2 keeps its own number.
  script.types = {ok(Bytes{5, 0}), failing(10), ok(Bytes{7, 0})};
  script.orientations = {ok(Bytes{1, 0}), ok(Bytes{2, 0}), ok(Bytes{3, 0})};
  auto driver = start();
  const EndpointInfo info = run(driver, script);
  ASSERT_EQ(info.sensors.size(), 2u);
  EXPECT_EQ(info.sensors[0].num, 0);
  EXPECT_EQ(info.sensors[1].num, 2);
  EXPECT_EQ(info.sensors[1].sensor_type, 7);
  EXPECT_EQ(info.sensors[1].axis, 3);
}

TEST(CmdInfo, ShortSensorCountIsABadReply) {
  auto driver = start();
  // Name, type, uuid and firmware each get one byte, which those steps accept.
  for (int i = 0; i < 4; ++i) driver.reply(ok(Bytes{1}));
  driver.reply(ok(Bytes{1}));  // one byte where two are read
  EXPECT_FALSE(driver.active());
  auto result = driver.result();
  // The command ends at the count with a bad-params error instead of going on to the sensors.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error()->get_type(), errors::BAD_PARAMS);
}

}  // namespace
}  // namespace tyvo::cmd_info
