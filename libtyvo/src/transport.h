// The byte transport under the protocol engine: it writes the engine's frames to the endpoint
// and hands each read from the endpoint's notifications to the engine as one chunk. It runs
// one thread of its own, started by `run` and stopped and joined by its destruction, and
// reports every byte count on the endpoint's stats queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "libtyvo/common/queue.h"
#include "libtyvo/src/bytes.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::transport {

// Room of the engine's receive queue, in chunks, and of the endpoint's stats queue.
inline constexpr size_t kReceiveQueueCapacity = 65536;
inline constexpr size_t kStatsQueueCapacity = 65536;

using ChunkTx = queue::Sender<bytes::Bytes>;
using ChunkRx = queue::Receiver<bytes::Bytes>;
using StatsTx = queue::Sender<endpoint::Stat>;
using StatsRx = queue::Receiver<endpoint::Stat>;

class Transport {
 public:
  // Stops the transport's thread and waits for it.
  virtual ~Transport() = default;

  // Queues bytes to be written, in order. Never waits for the link itself.
  virtual void write(std::span<const uint8_t> data) = 0;
  // Starts the thread: chunks go on `tx` (waiting while the engine's queue is full), byte
  // counts are offered on `stats_tx` without waiting. Called once.
  virtual void run(ChunkTx tx, StatsTx stats_tx) = 0;
};

}  // namespace tyvo::transport
