/*
 * Runs each one-exchange command against an accepting and a refusing reply. It checks the single
 * request each sends and the flag or record it returns.
 */
#include "libtyvo/src/cmd_ondemand.h"

#include <gtest/gtest.h>

#include "libtyvo/src/cmd_sleep.h"
#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::cmd_ondemand {
namespace {

using cmd_test::Bytes;

using MakeFlag = std::function<std::unique_ptr<cmd::Cmd>(cmd::ReplyTx<bool>)>;

TEST(SingleExchangeCommands, RequestAndResult) {
  struct Case {
    const char* name;
    MakeFlag make;
    uint16_t attribute;
    Bytes data;
    bool on_success;
    bool on_failure;
  };
  // Sleep commands report true whichever reply comes, the others only on acceptance. The sleep
  // time goes as two little-endian bytes, so 600 s (0x0258) gives {0x58, 0x02}, and 0 s sends no
  // data at all.
  const Case cases[] = {
      {"chip erase", [](auto tx) { return std::make_unique<CmdChipErase>(std::move(tx)); }, 0x010A, {}, true, false},
      {"reboot", [](auto tx) { return std::make_unique<CmdReboot>(std::move(tx)); }, 0x0109, {}, true, false},
      {"sample now", [](auto tx) { return std::make_unique<CmdSampleNow>(std::move(tx)); }, 0x0306, {}, true, false},
      {"sleep 0 s",
       [](auto tx) { return std::make_unique<cmd_sleep::CmdSleep>(std::move(tx), 0); },
       0x0501,
       {},
       true,
       true},
      {"sleep 600 s",
       [](auto tx) { return std::make_unique<cmd_sleep::CmdSleep>(std::move(tx), 600); },
       0x0501,
       {0x58, 0x02},
       true,
       true},
      {"sleep now",
       [](auto tx) { return std::make_unique<CmdSleepNow>(std::move(tx), 600); },
       0x0110,
       {0x58, 0x02},
       true,
       true},
      {"life-cycle stage 0",
       [](auto tx) { return std::make_unique<CmdSetProdLifeCycle>(std::move(tx), 0); },
       0x010B,
       {0x00},
       true,
       false},
  };
  for (const Case& c : cases) {
    for (bool success : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (success ? ", accepted" : ", refused"));
      // A fresh driver for each run, because a command is finished after its reply.
      cmd_test::CommandDriver<bool> driver(c.make);
      const packet::Qomb& request = driver.last_request();
      EXPECT_EQ(request.opcode.val, packet::QOMB_OPCODE_SET);
      EXPECT_EQ(cmd_test::attribute_of(request), c.attribute);
      EXPECT_EQ(request.get_data(), c.data);
      // QOMB_STATUS_NOT_ALLOWED is the refusal used for every command, checking that a failing
      // status alone decides the flag.
      driver.reply(success ? cmd_test::ok() : cmd_test::failing(packet::QOMB_STATUS_NOT_ALLOWED));
      EXPECT_FALSE(driver.active());
      EXPECT_EQ(driver.value(), success ? c.on_success : c.on_failure);
      // No command here sends a second request after a refusal.
      EXPECT_EQ(driver.requests().size(), 1u);
    }
  }
}

TEST(CmdGetProdLifeCycle, ReadsTheStage) {
  struct Case {
    cmd_test::Reply reply;
    uint8_t stage;
    bool success;
  };
  // A reply without data reads as stage 0. A failing reply still yields its stage byte, with
  // success false.
  const Case cases[] = {
      {cmd_test::ok(Bytes{3}), 3, true},
      {cmd_test::ok(), 0, true},
      {cmd_test::failing(6, Bytes{2}), 2, false},
  };
  for (const Case& c : cases) {
    cmd_test::CommandDriver<endpoint::ProdLifeCycle> driver(
        [](auto tx) { return std::make_unique<CmdGetProdLifeCycle>(std::move(tx)); });
    EXPECT_EQ(driver.last_request().opcode.val, packet::QOMB_OPCODE_GET);
    EXPECT_EQ(cmd_test::attribute_of(driver.last_request()), 0x010B);
    driver.reply(c.reply);
    const auto result = driver.value();
    EXPECT_EQ(result.stage, c.stage);
    EXPECT_EQ(result.success, c.success);
  }
}

}  // namespace
}  // namespace tyvo::cmd_ondemand
