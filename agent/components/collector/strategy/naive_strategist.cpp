/*
 * Chooses, for each ready endpoint, a fixed sleep or a consumption in one of a fixed number of
 * slots on its device. The constructor picks the config table and creates the slot pool. Action
 * then asks, in order, whether there is work, whether the device is known and whether a slot is
 * free, and the first no decides the sleep.
 */
#include "agent/components/collector/strategy/naive_strategist.h"

#include <chrono>

namespace tyvo::strategy {
namespace {

constexpr const char* kNaiveComponent = "naive_strategy";

// True when at least one of the three naive keys exists in `keyspace`; which one does not matter.
bool AnyKeySet(const config::Config& keyspace) {
  for (const char* key : {"free_sleep", "backoff_sleep", "ep_slots"}) {
    if (keyspace.V(key).Exists()) return true;
  }
  return false;
}

}  // namespace

NaiveStrategist::NaiveStrategist(DeviceLookup devices, std::shared_ptr<pubsub::Pubsub> bus,
                                 const config::Config& collector)
    : devices_(std::move(devices)), bus_(std::move(bus)), log_(logging::NewContextLogger(kNaiveComponent)) {
  config::Config keyspace = collector.WithKeySuffix("strategy.naive");
  // Asked before the defaults below are declared, which would make every key exist.
  if (!AnyKeySet(keyspace) && AnyKeySet(collector)) {
    log_.Info("toml contains old configuration override for naive strategy");
    keyspace = collector;
  }
  using std::chrono::seconds;
  free_sleep_ = keyspace.V("free_sleep").Default(Duration(seconds(600))).Usage("free sleep interval").Duration();
  backoff_sleep_ =
      keyspace.V("backoff_sleep").Default(Duration(seconds(120))).Usage("back off sleep interval").Duration();
  num_slots_ = keyspace.V("ep_slots").Default(4).Usage("number of EP slots").Int();
  // Made by make_shared because the pool hands weak pointers to itself into each slot's release
  // hook.
  slots_ = std::make_shared<SlotPool>(kNaiveComponent, bus_, log_);
  log_.Info("running naive strategy with [free_sleep=%s] [backoff_sleep=%s] [ep_slots=%v]", free_sleep_.Get(),
            backoff_sleep_.Get(), num_slots_.Get());
}

std::shared_ptr<Action> NaiveStrategist::Action(const std::shared_ptr<acquisition::Endpoint>& endpoint,
                                                const acquisition::ReadyReason& reason) {
  const std::string id = endpoint->ID();
  log_.Info("[MAC=%s] choosing action for endpoint", id);
  if (!HasWork(*endpoint, reason)) {
    auto action = std::make_shared<SleepAction>(free_sleep_.Get());
    log_.Info("[MAC=%s] endpoint has no samples, action is: %v", id, action->String());
    PublishEndpointEvent(bus_.get(), kNaiveComponent, "ep_no_samples", id);
    return action;
  }
  auto device = devices_(id);
  // A failed device lookup logs a warning but, unlike the other two sleeps, publishes no event.
  if (!device.ok()) {
    auto action = std::make_shared<SleepAction>(backoff_sleep_.Get());
    log_.Warning("[MAC=%s] error getting slot for EP - %v, action is: %v", id, device.error(), action->String());
    return action;
  }
  if (auto slot = slots_->Get(*device, num_slots_.Get())) {
    auto action = std::make_shared<ConsumeAction>(slot, free_sleep_.Get());
    log_.Info("[MAC=%s] slot found for EP, action is: %v", id, action->String());
    return action;
  }
  auto action = std::make_shared<SleepAction>(backoff_sleep_.Get());
  log_.Info("[MAC=%s] no slots available for EP, action is: %v", id, action->String());
  PublishEndpointEvent(bus_.get(), kNaiveComponent, "ep_no_slots", id);
  return action;
}

}  // namespace tyvo::strategy
