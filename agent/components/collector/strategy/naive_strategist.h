// The naive strategist: fixed sleeps and a fixed number of slots per device.
//
//   collector.strategy.naive.free_sleep     600s  sleep with nothing to do, and after a consumption
//   collector.strategy.naive.backoff_sleep  120s  sleep when no slot is free or the device is unknown
//   collector.strategy.naive.ep_slots       4     slots per device
//
// Older files set these keys directly under collector; they are used when none is set under
// collector.strategy.naive.
#pragma once

#include <memory>

#include "agent/components/collector/strategy/slots.h"
#include "agent/components/collector/strategy/strategist.h"

namespace tyvo::strategy {

class NaiveStrategist final : public Strategist {
 public:
  NaiveStrategist(DeviceLookup devices, std::shared_ptr<pubsub::Pubsub> bus, const config::Config& collector);

  std::shared_ptr<strategy::Action> Action(const std::shared_ptr<acquisition::Endpoint>& endpoint,
                                           const acquisition::ReadyReason& reason) override;

 private:
  const DeviceLookup devices_;
  const std::shared_ptr<pubsub::Pubsub> bus_;
  const logging::Logger log_;
  config::DurationVar free_sleep_;
  config::DurationVar backoff_sleep_;
  config::IntVar num_slots_;
  std::shared_ptr<SlotPool> slots_;
};

}  // namespace tyvo::strategy
