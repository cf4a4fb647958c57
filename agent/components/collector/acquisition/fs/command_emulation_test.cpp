/*
 * Runs single emulated commands with a fixed random seed and checks their wall time, the error
 * they give and the counters they change. This includes failures that strike before a long
 * command's completion and retries that are certain to be drawn.
 */
#include "agent/components/collector/acquisition/fs/command_emulation.h"

#include <gtest/gtest.h>

#include "agent/components/collector/acquisition/common/errors.h"

namespace tyvo::acquisition::fs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Emulated {
  Error error;
  Duration took;
  LinkCounters counters;
};

// The seed of 7 makes the draws repeatable; took is measured around Run, so it includes the
// emulated sleep.
Emulated RunOnce(const FilesystemEndpointCfg& cfg, Duration base) {
  std::mt19937_64 random(7);
  Emulated out;
  CommandEmulation emulation(cfg, random, out.counters);
  auto start = Clock::now();
  out.error = emulation.Run(base, "ep");
  out.took = Clock::now() - start;
  return out;
}

TEST(CommandEmulation, PlainCommandTakesItsTimeAndCountsOneDatagram) {
  FilesystemEndpointCfg cfg;
  cfg.CtrlCmdDuration = 20ms;
  cfg.CmdDurationVariationPercent = 50;
  cfg.DatagramOverheadBytes = 9;
  // With variation 50 the command lasts 20 to 30 ms. The single attempt counts 9 bytes each way,
  // and receivedBytes stays 0 because no answer is counted.
  Emulated run = RunOnce(cfg, cfg.CtrlCmdDuration);
  ASSERT_TRUE(run.error.ok());
  EXPECT_GE(run.took, 20ms);
  EXPECT_LT(run.took, 1s);  // 30 ms by the settings; a busy machine may add to it
  EXPECT_EQ(run.counters.sentBytes, 9u);
  EXPECT_EQ(run.counters.totalSentBytes, 9u);
  EXPECT_EQ(run.counters.epReceivedBytes, 9u);
  EXPECT_EQ(run.counters.receivedBytes, 0u);
}

TEST(CommandEmulation, DrawnFailuresStrikeAfterTheControlDuration) {
  FilesystemEndpointCfg cfg;
  cfg.CtrlCmdDuration = 10ms;
  cfg.CmdTimeoutPercent = 100;
  // A 100% time-out always strikes at the 10 ms control duration, well before the 200 ms
  // completion, so the endpoint receives nothing.
  Emulated timeout = RunOnce(cfg, 200ms);  // a sample command longer than a control command
  EXPECT_TRUE(timeout.error.Is(kEndpointTimeout));
  EXPECT_EQ(timeout.error.message(), "endpoint ep command timeout");
  EXPECT_EQ(timeout.counters.timeoutCount, 1u);
  EXPECT_EQ(timeout.counters.epReceivedBytes, 0u);

  cfg.CmdTimeoutPercent = 0;
  cfg.CmdConnectionLostPercent = 100;
  Emulated lost = RunOnce(cfg, 200ms);
  EXPECT_TRUE(lost.error.Is(kEndpointConnectionClosed));
  EXPECT_EQ(lost.counters.connectionLostCount, 1u);
}

TEST(CommandEmulation, CertainRetriesStillEnd) {
  FilesystemEndpointCfg cfg;
  cfg.CtrlCmdDuration = 200ms;
  // 150 is above 100 times any draw, so every attempt retries until the 200 ms completion is due;
  // with 5 ms pauses that is about 40 retries, and the final attempt adds the one extra byte.
  cfg.RetryPercent = 150;
  cfg.RetryOverhead = 5ms;  // a busy machine may sleep much longer, but not 100 ms each time
  cfg.DatagramOverheadBytes = 1;
  Emulated run = RunOnce(cfg, 200ms);
  ASSERT_TRUE(run.error.ok());
  EXPECT_GE(run.counters.retriesCount, 2u);
  EXPECT_EQ(run.counters.sentBytes, run.counters.retriesCount + 1);
  EXPECT_LT(run.took, 2s);
}

TEST(CommandEmulation, AnswerBytesOnBothSides) {
  FilesystemEndpointCfg cfg;
  cfg.DatagramOverheadBytes = 4;
  std::mt19937_64 random(1);
  LinkCounters counters;
  CommandEmulation(cfg, random, counters).CountAnswer(kInfoAnswerBytes);
  // 56 answer bytes plus 4 overhead make 60 on each of the four answer counters, while the node's
  // sent side is untouched.
  EXPECT_EQ(counters.receivedBytes, 60u);
  EXPECT_EQ(counters.epSentBytes, 60u);
  EXPECT_EQ(counters.totalReceivedBytes, 60u);
  EXPECT_EQ(counters.epTotalSentBytes, 60u);
  EXPECT_EQ(counters.sentBytes, 0u);
}

}  // namespace
}  // namespace tyvo::acquisition::fs
