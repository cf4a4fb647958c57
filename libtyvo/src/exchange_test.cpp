/*
 * Tests the Exchange sequencing by driving one command at a time through a CommandDriver with
 * scripted endpoint frames. The tests cover which reply pids a command accepts, how a trap resets
 * the pid and drops the rest of its chunk, what a second start does while a command is active, and
 * how the pid wraps. Each test reads last_sent_pid to address its replies to the request just
 * sent, and the helpers build every frame with cmd_test::endpoint_frame from a pid and a payload.
 */
#include "libtyvo/src/exchange.h"

#include <gtest/gtest.h>

#include "libtyvo/src/cmd_ondemand.h"
#include "libtyvo/src/cmd_status.h"
#include "libtyvo/src/cmd_workmode.h"
#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::exchange {
namespace {

using namespace std::chrono_literals;
using cmd_test::Bytes;
using cmd_test::CommandDriver;
using reply::WaitOutcome;

// Builds a driver around CmdWorkMode constructed with false and 0. In the cases below, a single
// matching reply completes it.
CommandDriver<endpoint::WorkMode> read_work_mode() {
  return CommandDriver<endpoint::WorkMode>(
      [](auto tx) { return std::make_unique<cmd_workmode::CmdWorkMode>(std::move(tx), false, 0); });
}

// A trap with the flag byte and one more byte of data.
Bytes trap_frame(uint16_t pid, uint8_t flags) {
  // `flags` is placed at index 10; the rest of the payload is fixed.
  Bytes payload = {0x01, 0xF0, 0x04, 0x00, 0x03, 0xF0, 0x02, 0x00, 0x04, 0xF0, flags, 0x00};
  return cmd_test::endpoint_frame(pid, payload);
}

// Joins two frames so that they arrive in one chunk.
Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes reply_frame(uint16_t pid, const cmd_test::Reply& reply) {
  return cmd_test::endpoint_frame(pid, cmd_test::encode(reply));
}

// Each case builds its chunks from the pid of the request just sent. A TimedOut outcome means the
// command must still be active after every chunk has been fed.
TEST(Exchange, CommandDrivenByScriptedReplies) {
  struct Case {
    const char* name;
    std::vector<Bytes> (*chunks)(uint16_t pid);
    WaitOutcome outcome;
    std::optional<uint16_t> mode;       // the work mode delivered
    std::optional<uint8_t> error_code;  // or the error kind
  };
  const Case cases[] = {
      {"good",
       [](uint16_t pid) {
         // An ok reply with data {1, 0} delivers work mode 1.
         return std::vector<Bytes>{reply_frame(pid, cmd_test::ok(Bytes{1, 0}))};
       },
       WaitOutcome::Value, 1, std::nullopt},
      {"refused", [](uint16_t pid) { return std::vector<Bytes>{reply_frame(pid, cmd_test::failing(22))}; },
       WaitOutcome::Value, 0, std::nullopt},
      {"short", [](uint16_t pid) { return std::vector<Bytes>{reply_frame(pid, cmd_test::ok(Bytes{1}))}; },
       WaitOutcome::Value, std::nullopt, errors::BAD_PARAMS},
      {"wrong pid",
       [](uint16_t pid) {
         // A pid one above the request's pid does not match, so the command keeps waiting.
         return std::vector<Bytes>{reply_frame(pid + 1, cmd_test::ok(Bytes{1, 0}))};
       },
       WaitOutcome::TimedOut, std::nullopt, std::nullopt},
      {"pid 0 belongs to the command",
       [](uint16_t) {
         // Pid 0 is accepted even though the request went out with pid 1, and the data {3, 0}
         // delivers mode 3.
         return std::vector<Bytes>{reply_frame(0, cmd_test::ok(Bytes{3, 0}))};
       },
       WaitOutcome::Value, 3, std::nullopt},
      {"time-out", [](uint16_t) { return std::vector<Bytes>{}; }, WaitOutcome::TimedOut, std::nullopt, std::nullopt},
      {"split across chunks with noise ahead",
       [](uint16_t pid) {
         const Bytes frame = concat(Bytes{0x00, 0x13}, reply_frame(pid, cmd_test::ok(Bytes{1, 0})));
         // The cut at byte 9 puts the two noise bytes and the frame's first seven bytes in the
         // first chunk. The exchange must skip the noise and carry the partial frame over to the
         // second chunk.
         return std::vector<Bytes>{Bytes(frame.begin(), frame.begin() + 9), Bytes(frame.begin() + 9, frame.end())};
       },
       WaitOutcome::Value, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = read_work_mode();
    // The pid is read once, before any chunk is fed.
    for (const Bytes& chunk : c.chunks(driver.exchange().last_sent_pid())) driver.feed(chunk);
    // The command stays active exactly when no value can have been delivered.
    EXPECT_EQ(driver.active(), c.outcome == WaitOutcome::TimedOut);
    // With no value delivered, wait must report the time-out and not a value.
    if (c.outcome != WaitOutcome::Value) {
      EXPECT_EQ(driver.wait(5ms), c.outcome);
      continue;
    }
    auto result = driver.result();
    if (c.mode) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result->work_mode, *c.mode);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error()->get_type(), *c.error_code);
    }
  }
}

TEST(Exchange, ReplyToAnOlderRequestIsDroppedAndTheCommandGoesOn) {
  CommandDriver<endpoint::EndpointStatus> driver(
      [](auto tx) { return std::make_unique<cmd_status::CmdStatus>(std::move(tx)); });
  // Starting the command sends its first request with pid 1. Each matching reply makes CmdStatus
  // send its next request with the next pid.
  EXPECT_EQ(driver.exchange().last_sent_pid(), 1);
  driver.reply(cmd_test::ok(Bytes{5}));
  EXPECT_EQ(driver.exchange().last_sent_pid(), 2);
  // A reply to pid 1 that arrives after request 2 was sent is dropped. No new request goes out, so
  // the request count stays at 2.
  driver.reply(cmd_test::ok(Bytes{9}), 1);  // answers the first request again
  EXPECT_EQ(driver.requests().size(), 2u);
  driver.reply(cmd_test::ok(Bytes{6}));
  driver.reply(cmd_test::ok(Bytes{7}));
  // The values come from the replies 5, 6 and 7 in order; the stale 9 shows up nowhere.
  const auto status = driver.value();
  EXPECT_EQ(status.uptime_sec, 5u);
  EXPECT_EQ(status.battery_mv, 6u);
  EXPECT_EQ(status.temperature, 7);
}

TEST(Exchange, TrapIsAnsweredResetsThePidAndDropsTheRestOfItsBatch) {
  auto driver = read_work_mode();
  ASSERT_EQ(driver.exchange().last_sent_pid(), 1);
  // A trap from pid 0 and a reply to pid 1 arrive in the same chunk.
  const auto received =
      driver.exchange().bytes_received(concat(trap_frame(0, 0x0F), reply_frame(1, cmd_test::ok(Bytes{1, 0}))));
  ASSERT_TRUE(received.trap);
  EXPECT_TRUE(received.trap->is_trap());
  // Exactly one frame goes out, the answer to the trap. The reply behind the trap in the same
  // chunk is dropped, so the command stays active.
  ASSERT_EQ(received.to_send.size(), 1u);
  const Bytes answer = {0x55, 0xAA, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF0, 0x05, 0x00, 0xF9, 0x01};
  EXPECT_EQ(received.to_send[0], answer);
  // After the trap, last_sent_pid reads 0, so only replies with pid 0 belong to the command from
  // now on.
  EXPECT_EQ(driver.exchange().last_sent_pid(), 0);
  EXPECT_TRUE(driver.active());
  // The reply to the request sent before the trap carries pid 1 and no longer belongs.
  driver.feed(reply_frame(1, cmd_test::ok(Bytes{1, 0})));
  EXPECT_TRUE(driver.active());
  // The pid 0 reply completes the command.
  driver.feed(reply_frame(0, cmd_test::ok(Bytes{1, 0})));
  EXPECT_FALSE(driver.active());
}

TEST(Exchange, SecondCommandIsDroppedAndTheActiveRequestRepeated) {
  auto driver = read_work_mode();
  auto [tx, rx] = cmd::reply_channel<bool>();
  // A start while a command is active returns the active request resent under the next pid (2).
  // The new command is dropped.
  const auto repeated = driver.exchange().start(std::make_unique<cmd_ondemand::CmdReboot>(std::move(tx)));
  // Closed: the reboot command's sending end was destroyed without a value.
  EXPECT_EQ(rx.wait_for(0ms).outcome, WaitOutcome::Closed);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(driver.exchange().last_sent_pid(), 2);
  // The expected frame is the last request's payload framed under pid 2.
  const auto frame = packet::Packet::from_pid_and_bytes(2, driver.last_request().get_payload()).to_bytes();
  EXPECT_EQ(*repeated, frame);
}

TEST(Exchange, TwoRepliesInOneChunkAfterTheCommandFinished) {
  auto driver = read_work_mode();
  const uint16_t pid = driver.exchange().last_sent_pid();
  // Two replies for the same pid arrive in one chunk. The first completes the command and the
  // second changes nothing, so the value stays 1.
  driver.feed(concat(reply_frame(pid, cmd_test::ok(Bytes{1, 0})), reply_frame(pid, cmd_test::ok(Bytes{2, 0}))));
  EXPECT_FALSE(driver.active());
  EXPECT_EQ(driver.value().work_mode, 1);
}

TEST(Exchange, CallerGoneLeavesTheCommandWithNothingToSend) {
  exchange::Exchange exchange;
  {
    auto [tx, rx] = cmd::reply_channel<bool>();
    // `rx` goes out of scope at the end of this block, before any reply arrives.
    exchange.start(std::make_unique<cmd_ondemand::CmdReboot>(std::move(tx)));
  }  // the caller stops waiting
  const auto received = exchange.bytes_received(reply_frame(1, cmd_test::ok()));
  // The reply is taken, but no frame follows it, and the command remains held by the exchange.
  EXPECT_TRUE(received.to_send.empty());
  EXPECT_TRUE(exchange.has_command());  // stays until the engine drops it
}

TEST(Exchange, PidWrapsAfter65535) {
  auto driver = CommandDriver<endpoint::EndpointStatus>(
      [](auto tx) { return std::make_unique<cmd_status::CmdStatus>(std::move(tx)); });
  // Each start(nullptr) while a command is active resends the request under the next pid, so pid 1
  // plus 65534 repeats gives 65535.
  for (int i = 0; i < 65534; ++i) driver.exchange().start(nullptr);  // repeats the active request
  EXPECT_EQ(driver.exchange().last_sent_pid(), 65535);
  driver.reply(cmd_test::ok(Bytes{1}));
  // The reply makes CmdStatus send its next request, whose pid wraps from 65535 to 0.
  EXPECT_EQ(driver.exchange().last_sent_pid(), 0);
}

}  // namespace
}  // namespace tyvo::exchange
