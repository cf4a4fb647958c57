// How an emulated command behaves on the link: it lasts its base duration plus a random part,
// its attempts may be repeated, and it may time out or lose its connection, with the bytes of
// each attempt and answer counted as on a real link.
#pragma once

#include <cstdint>
#include <random>

#include "agent/components/collector/acquisition/fs/settings_file.h"
#include "libs/base/duration.h"
#include "libs/base/error.h"

namespace tyvo::acquisition::fs {

struct LinkCounters {
  std::uint64_t sentBytes = 0, receivedBytes = 0, totalSentBytes = 0, totalReceivedBytes = 0;
  std::uint64_t epSentBytes = 0, epReceivedBytes = 0, epTotalSentBytes = 0, epTotalReceivedBytes = 0;
  std::uint64_t retriesCount = 0, timeoutCount = 0, connectionLostCount = 0, commandsCompletedCount = 0;
};

// Answer sizes of the commands, in bytes.
inline constexpr std::uint64_t kInfoAnswerBytes = 56;
inline constexpr std::uint64_t kStatusAnswerBytes = 24;
inline constexpr std::uint64_t kStatsAnswerBytes = 32;
inline constexpr std::uint64_t kSampleAnswerBytes = 60;

class CommandEmulation {
 public:
  CommandEmulation(const FilesystemEndpointCfg& cfg, std::mt19937_64& random, LinkCounters& counters)
      : cfg_(cfg), random_(random), counters_(counters) {}

  // Blocks for the command's emulated time. A drawn time-out or connection loss strikes after
  // the control command's base duration and gives EndpointTimeoutError or
  // EndpointConnectionClosedError naming `id`. Attempts are repeated only while the command's
  // completion is not yet due, so a retry chance of 100% still ends.
  Error Run(Duration base, const std::string& id);

  // Counts an answer of `size` bytes on both sides of the link.
  void CountAnswer(std::uint64_t size);

 private:
  double Draw() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

  const FilesystemEndpointCfg& cfg_;
  std::mt19937_64& random_;
  LinkCounters& counters_;
};

}  // namespace tyvo::acquisition::fs
