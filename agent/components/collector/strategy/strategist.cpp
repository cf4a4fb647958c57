/*
 * Builds a strategist by name, filling in the system clock and the shared random helper where the
 * options leave them empty, and holds the work test that both strategists use.
 */
#include "agent/components/collector/strategy/strategist.h"

#include <chrono>

#include "agent/components/collector/strategy/naive_strategist.h"
#include "agent/components/collector/strategy/random_strategist.h"
#include "agent/utils/random.h"
#include "libs/base/text.h"

namespace tyvo::strategy {

bool HasWork(acquisition::Endpoint& endpoint, const acquisition::ReadyReason& reason) {
  // Ready samples are enough. The firmware package is looked at only when there are none, and a
  // missing package means no work.
  if (reason.SamplesReady) return true;
  auto package = endpoint.GetOTAPackageAvailable();
  return package && package->IsReadyForUpdate();
}

Result<std::shared_ptr<Strategist>> New(const std::string& name, DeviceLookup devices,
                                        std::shared_ptr<pubsub::Pubsub> bus, const config::Config& collector,
                                        std::int64_t sample_to_sample_seconds, int sampling_time_seconds,
                                        StrategyOptions options) {
  // Whole seconds since the Unix epoch, truncated.
  if (!options.now_seconds) {
    options.now_seconds = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!options.random) options.random = [](std::int64_t low, std::int64_t high) { return utils::Random(low, high); };
  // The naive strategist takes neither the options nor the node-wide interval and sampling time.
  if (name == "naive") {
    return std::shared_ptr<Strategist>(
        std::make_shared<NaiveStrategist>(std::move(devices), std::move(bus), collector));
  }
  if (name == "random") {
    return std::shared_ptr<Strategist>(std::make_shared<RandomStrategist>(
        std::move(devices), std::move(bus), collector, sample_to_sample_seconds, sampling_time_seconds, options));
  }
  return Error(Format("[strategy=%s] is not supported", name));
}

}  // namespace tyvo::strategy
