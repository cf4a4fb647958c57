// The random strategist (the default): Unix time is cut into consecutive intervals of the
// sample-to-sample length S; an endpoint's next wake-up falls at a random moment of the next
// interval, between T (the sampling time) seconds after its start and E seconds before its end,
// never sooner than M seconds from now. In the first Z seconds of each interval ("slot zero")
// fewer slots per device are granted.
//
//   collector.strategy.random.edge_seconds        300  E
//   collector.strategy.random.zero_slot_seconds   120  Z
//   collector.strategy.random.error_sleep_time    600  sleep when the endpoint's device is unknown
//   collector.strategy.random.minimum_sleep_time   60  M
//   collector.strategy.random.max_slots             4  slots per device outside slot zero
//   collector.strategy.random.zero_slots            2  slots per device inside slot zero
//
// Guards: an interval below 1 s is never divided by: an endpoint's own interval below 1 s falls
// back to the node-wide one, and a node-wide one below 1 s to 3600 s (with one warning). An empty
// random range gives its lower bound.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/components/collector/strategy/slots.h"
#include "agent/components/collector/strategy/strategist.h"

namespace tyvo::strategy {

// The time arithmetic, in whole seconds.
struct IntervalMath {
  std::function<std::int64_t(std::int64_t, std::int64_t)> random;

  // The sleep that ends inside the next interval of length `s2s`.
  std::int64_t NextIntervalSleep(std::int64_t now, std::int64_t s2s, std::int64_t sampling, std::int64_t edge,
                                 std::int64_t min_sleep) const;
  // A draw from [low, high), or low when the range is empty.
  std::int64_t Draw(std::int64_t low, std::int64_t high) const;
};

// now mod s, in [0, s); s at least 1.
std::int64_t Phase(std::int64_t now, std::int64_t s);

class RandomStrategist final : public Strategist {
 public:
  RandomStrategist(DeviceLookup devices, std::shared_ptr<pubsub::Pubsub> bus, const config::Config& collector,
                   std::int64_t sample_to_sample_seconds, int sampling_time_seconds, StrategyOptions options);

  std::shared_ptr<strategy::Action> Action(const std::shared_ptr<acquisition::Endpoint>& endpoint,
                                           const acquisition::ReadyReason& reason) override;

  std::int64_t SampleToSampleSeconds() const { return s2s_; }

 private:
  bool IsSlotZero(std::int64_t now) const;
  // The sleep of an endpoint that found no free slot.
  std::int64_t NoSlotSleep(std::int64_t now) const;

  const DeviceLookup devices_;
  const std::shared_ptr<pubsub::Pubsub> bus_;
  const logging::Logger log_;
  const StrategyOptions options_;
  const IntervalMath math_;
  config::IntVar zero_slot_seconds_;
  config::IntVar edge_seconds_;
  config::IntVar max_slots_;
  config::IntVar zero_slots_;
  config::IntVar minimum_sleep_time_;
  config::IntVar error_sleep_time_;
  std::int64_t s2s_;
  const std::int64_t sampling_time_;
  std::shared_ptr<SlotPool> slots_;
};

}  // namespace tyvo::strategy
