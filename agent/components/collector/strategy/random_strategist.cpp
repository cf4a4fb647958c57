/*
 * Picks sleeps and slot limits from where the current Unix second falls within repeating
 * intervals, so that the wake-ups of many endpoints spread over each interval. IntervalMath holds
 * the arithmetic and the injected random source. RandomStrategist reads its limits from config,
 * keeps its own slot pool and, in Action, reads the clock once and uses that moment for every
 * check. A granted consumption carries a closure that works out its following sleep later, from
 * the clock at that time.
 */
#include "agent/components/collector/strategy/random_strategist.h"

#include <algorithm>
#include <chrono>

namespace tyvo::strategy {
namespace {

constexpr const char* kRandomComponent = "random_strategy";
constexpr std::int64_t kFallbackInterval = 3600;

// A negative count becomes a zero sleep.
Duration Seconds(std::int64_t n) { return std::chrono::seconds(std::max<std::int64_t>(n, 0)); }

}  // namespace

// The double modulo keeps the phase non-negative for a negative `now`: Phase(-1, 3600) = (-1 +
// 3600) % 3600 = 3599.
std::int64_t Phase(std::int64_t now, std::int64_t s) { return ((now % s) + s) % s; }

std::int64_t IntervalMath::Draw(std::int64_t low, std::int64_t high) const {
  return high > low ? random(low, high) : low;
}

std::int64_t IntervalMath::NextIntervalSleep(std::int64_t now, std::int64_t s2s, std::int64_t sampling,
                                             std::int64_t edge, std::int64_t min_sleep) const {
  // Example with S=3600, T=4, E=300, M=60 at phase 1000: low = 3600 - 1000 + 4 = 2604 and spread =
  // 3600 - 300 - 4 = 3296, a draw over [2604, 5900). At phase 3599, low would be 5, so M lifts it
  // to 60.
  std::int64_t r = Phase(now, s2s);
  std::int64_t low = std::max(min_sleep, s2s - r + sampling);
  std::int64_t spread = std::max(min_sleep, s2s - edge - sampling);
  return Draw(low, low + spread);
}

RandomStrategist::RandomStrategist(DeviceLookup devices, std::shared_ptr<pubsub::Pubsub> bus,
                                   const config::Config& collector, std::int64_t sample_to_sample_seconds,
                                   int sampling_time_seconds, StrategyOptions options)
    : devices_(std::move(devices)),
      bus_(std::move(bus)),
      log_(logging::NewContextLogger(kRandomComponent)),
      options_(std::move(options)),
      math_{options_.random},
      s2s_(sample_to_sample_seconds),
      sampling_time_(sampling_time_seconds) {
  config::Config keyspace = collector.WithKeySuffix("strategy.random");
  edge_seconds_ = keyspace.V("edge_seconds").Default(300).Int();
  zero_slot_seconds_ = keyspace.V("zero_slot_seconds").Default(120).Int();
  error_sleep_time_ = keyspace.V("error_sleep_time").Default(600).Int();
  minimum_sleep_time_ = keyspace.V("minimum_sleep_time").Default(60).Int();
  max_slots_ = keyspace.V("max_slots").Default(4).Int();
  zero_slots_ = keyspace.V("zero_slots").Default(2).Int();
  slots_ = std::make_shared<SlotPool>(kRandomComponent, bus_, log_);
  // Every later Phase call divides by s2s_, so a value below 1 is replaced here.
  if (s2s_ < 1) {
    log_.Warning("sample to sample interval of %d s is below 1 s, using %d s", s2s_, kFallbackInterval);
    s2s_ = kFallbackInterval;
  }
  log_.Info(
      "running random strategy with [zero_time=%v] [edge_time=%v] [max_slots=%v] [zero_slots=%v] "
      "[error_sleep_time=%v]",
      zero_slot_seconds_.Get(), edge_seconds_.Get(), max_slots_.Get(), zero_slots_.Get(), error_sleep_time_.Get());
}

bool RandomStrategist::IsSlotZero(std::int64_t now) const {
  bool zero = Phase(now, s2s_) < zero_slot_seconds_.Get();
  if (zero) log_.Info("we are in slot zero");
  return zero;
}

std::int64_t RandomStrategist::NoSlotSleep(std::int64_t now) const {
  std::int64_t min_sleep = minimum_sleep_time_.Get();
  if (IsSlotZero(now)) {
    // In slot zero, the draw ends E seconds before the current interval ends and starts no sooner
    // than Z seconds from now: at phase 30 with the defaults, [120, 3270). An empty range gives
    // its lower bound.
    std::int64_t high = std::max(min_sleep, s2s_ - Phase(now, s2s_) - edge_seconds_.Get());
    std::int64_t low = std::max<std::int64_t>(min_sleep, zero_slot_seconds_.Get());
    return math_.Draw(low, high);
  }
  // Outside slot zero, any moment within one interval length from now.
  return math_.Draw(min_sleep, std::max(s2s_, min_sleep));
}

std::shared_ptr<Action> RandomStrategist::Action(const std::shared_ptr<acquisition::Endpoint>& endpoint,
                                                 const acquisition::ReadyReason& reason) {
  const std::int64_t now = options_.now_seconds();
  const std::string id = endpoint->ID();
  log_.Info("[MAC=%s] choosing action for EP", id);
  if (!HasWork(*endpoint, reason)) {
    auto action = std::make_shared<SleepAction>(
        Seconds(math_.NextIntervalSleep(now, s2s_, sampling_time_, edge_seconds_.Get(), minimum_sleep_time_.Get())));
    log_.Info("[MAC=%s] EP has no samples, action is: %v", id, action->String());
    PublishEndpointEvent(bus_.get(), kRandomComponent, "ep_no_samples", id);
    return action;
  }
  auto device = devices_(id);
  if (!device.ok()) {
    auto action = std::make_shared<SleepAction>(Seconds(error_sleep_time_.Get()));
    log_.Info("[MAC=%s] error getting slot for EP - %v, action is: %v", id, device.error(), action->String());
    return action;
  }
  // IsSlotZero is asked with the same `now` here and in NoSlotSleep, so the limit and the no-slot
  // sleep agree.
  int limit = IsSlotZero(now) ? zero_slots_.Get() : max_slots_.Get();
  if (auto slot = slots_->Get(*device, limit)) {
    using std::chrono::duration_cast;
    std::int64_t own_interval = duration_cast<std::chrono::seconds>(endpoint->GetSamplingInterval()).count();
    // duration_cast truncates, so an interval under a second, such as 500 ms, gives 0 and takes
    // the node-wide length.
    if (own_interval < 1) own_interval = s2s_;
    std::int64_t own_sampling = duration_cast<std::chrono::seconds>(endpoint->GetSamplingDuration()).count();
    std::int64_t edge = edge_seconds_.Get();
    std::int64_t min_sleep = minimum_sleep_time_.Get();
    // The closure gets copies of the clock, the math and the endpoint's numbers and never refers
    // to the strategist; only the clock is read when the sleep is asked for.
    auto clock = options_.now_seconds;
    IntervalMath math = math_;
    auto action = std::make_shared<ConsumeActionRandom>(
        slot, [=] { return Seconds(math.NextIntervalSleep(clock(), own_interval, own_sampling, edge, min_sleep)); });
    log_.Info("[MAC=%s] slot found for EP, action is: %v", id, action->String());
    return action;
  }
  auto action = std::make_shared<SleepAction>(Seconds(NoSlotSleep(now)));
  log_.Info("[MAC=%s] no slots available for EP, action is: %v", id, action->String());
  PublishEndpointEvent(bus_.get(), kRandomComponent, "ep_no_slots", id);
  return action;
}

}  // namespace tyvo::strategy
