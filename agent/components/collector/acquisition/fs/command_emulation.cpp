/*
 * Emulates one command's time on the link and counts its bytes into LinkCounters shared with the
 * caller. For each call, Run draws once whether a time-out and a connection loss are due and how
 * long the command lasts. It then loops over attempts, sleeping until a retry, a failure or the
 * completion, whichever comes first. CountAnswer adds an answer's bytes separately.
 */
#include "agent/components/collector/acquisition/fs/command_emulation.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "agent/components/collector/acquisition/common/errors.h"

namespace tyvo::acquisition::fs {
namespace {

using Clock = std::chrono::steady_clock;
using Due = std::optional<Clock::time_point>;

Clock::time_point Earliest(Clock::time_point t, const Due& a, const Due& b) {
  if (a) t = std::min(t, *a);
  if (b) t = std::min(t, *b);
  return t;
}

bool Reached(const Due& due, Clock::time_point t) { return due && *due <= t; }

}  // namespace

Error CommandEmulation::Run(Duration base, const std::string& id) {
  const auto start = Clock::now();
  Due timeout_due, lost_due;
  // Draw is in [0, 1), so a percent of 0 never draws the failure and a percent of 100 or more
  // always does. Both failures fall due at start plus CtrlCmdDuration, whatever the base.
  if (cfg_.CmdTimeoutPercent > 100 * Draw()) timeout_due = start + cfg_.CtrlCmdDuration;
  if (cfg_.CmdConnectionLostPercent > 100 * Draw()) lost_due = start + cfg_.CtrlCmdDuration;
  // The length is base times (1 plus up to the variation percent). Example: base 20 ms, variation
  // 50 and a draw of 0.5 give 25 ms.
  const auto length = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double, std::nano>(base.count() * (1 + Draw() * cfg_.CmdDurationVariationPercent / 100)));
  const auto completion_due = start + length;

  // When both failures are reached, the time-out is the one reported and counted.
  auto fail = [&](Clock::time_point t) -> Error {
    if (Reached(timeout_due, t)) {
      ++counters_.timeoutCount;
      return EndpointTimeoutError(id);
    }
    ++counters_.connectionLostCount;
    return EndpointConnectionClosedError(id);
  };

  for (;;) {
    // Every attempt, first or repeated, counts one datagram overhead as sent by the node.
    counters_.sentBytes += cfg_.DatagramOverheadBytes;
    counters_.totalSentBytes += cfg_.DatagramOverheadBytes;
    // A retry is drawn only while the completion is not yet due, so the loop ends even when every
    // draw asks for one.
    bool retry = cfg_.RetryPercent > 100 * Draw() && Clock::now() < completion_due;
    if (retry) {
      ++counters_.retriesCount;
      auto wake = Earliest(Clock::now() + cfg_.RetryOverhead, timeout_due, lost_due);
      std::this_thread::sleep_until(wake);
      if (Reached(timeout_due, wake) || Reached(lost_due, wake)) return fail(wake);
      continue;
    }
    // A failure due at the same moment as the completion wins.
    auto wake = Earliest(completion_due, timeout_due, lost_due);
    std::this_thread::sleep_until(wake);
    if (Reached(timeout_due, wake) || Reached(lost_due, wake)) return fail(wake);
    // Only a completed command counts the node's datagram as received by the endpoint.
    counters_.epReceivedBytes += cfg_.DatagramOverheadBytes;
    counters_.epTotalReceivedBytes += cfg_.DatagramOverheadBytes;
    return Error();
  }
}

// The answer plus one datagram overhead is counted as received by the node and sent by the
// endpoint, in both the current and the total counters.
void CommandEmulation::CountAnswer(std::uint64_t size) {
  std::uint64_t bytes = size + cfg_.DatagramOverheadBytes;
  counters_.receivedBytes += bytes;
  counters_.epSentBytes += bytes;
  counters_.totalReceivedBytes += bytes;
  counters_.epTotalSentBytes += bytes;
}

}  // namespace tyvo::acquisition::fs
