// Strategists: what to do with an endpoint that woke up ready. "naive" answers with fixed sleeps
// and a fixed number of slots per device; "random" (the default) spreads the endpoints' wake-ups
// over their sample-to-sample interval and grants fewer slots at the start of each interval.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/strategy/action.h"
#include "agent/config/config.h"
#include "agent/pubsub/pubsub.h"
#include "libs/base/error.h"

namespace tyvo::strategy {

class Strategist {
 public:
  virtual ~Strategist() = default;
  // Never fails: every outcome is an action.
  virtual std::shared_ptr<strategy::Action> Action(const std::shared_ptr<acquisition::Endpoint>& endpoint,
                                                   const acquisition::ReadyReason& reason) = 0;
};

// The device of an endpoint, by the endpoint's ID (the node's DeviceByEndpoint).
using DeviceLookup = std::function<Result<std::shared_ptr<acquisition::Device>>(const std::string& endpoint_id)>;

// The clock and the random source; tests set them.
struct StrategyOptions {
  // Unix time in whole seconds.
  std::function<std::int64_t()> now_seconds;
  // A uniform whole number in [low, high); called only with high > low.
  std::function<std::int64_t(std::int64_t low, std::int64_t high)> random;
};

// "naive" or "random" (compared exactly); any other name fails with
// "[strategy=%s] is not supported". `collector` is the collector's keyspace; the sample-to-sample
// interval and the sampling time (seconds) are the node-wide ones, used by "random" only.
Result<std::shared_ptr<Strategist>> New(const std::string& name, DeviceLookup devices,
                                        std::shared_ptr<pubsub::Pubsub> bus, const config::Config& collector,
                                        std::int64_t sample_to_sample_seconds, int sampling_time_seconds,
                                        StrategyOptions options = {});

// Whether the endpoint has work: samples ready, or a firmware package flagged and ready.
bool HasWork(acquisition::Endpoint& endpoint, const acquisition::ReadyReason& reason);

}  // namespace tyvo::strategy
