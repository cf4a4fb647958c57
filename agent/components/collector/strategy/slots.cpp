/*
 * Counts the slots in use per device and hands out slot objects that give their place back exactly
 * once. Get and Release change the counts under one mutex and publish each new count as a
 * "used_slots" gauge. Each EpSlot reaches its pool through a weak pointer in its release hook.
 */
#include "agent/components/collector/strategy/slots.h"

#include "agent/pubsub/metric_message.h"
#include "libs/base/text.h"

namespace tyvo::strategy {

std::string DeviceName(acquisition::Device& device) { return Format("%s%d", device.Type(), device.ID()); }

void PublishEndpointEvent(pubsub::Pubsub* bus, const std::string& component, const std::string& what,
                          const std::string& endpoint_id) {
  if (!bus) return;
  bus->Publish(pubsub::TopicMetrics,
               pubsub::NewMetricMessage(component, what, "gauge", "event", "+1", Format("ep=%s", endpoint_id)));
}

SlotPool::SlotPool(std::string component, std::shared_ptr<pubsub::Pubsub> bus, logging::Logger log)
    : component_(std::move(component)), bus_(std::move(bus)), log_(std::move(log)) {}

std::shared_ptr<Slot> SlotPool::Get(const std::shared_ptr<acquisition::Device>& device, int limit) {
  std::uint64_t uid = 0;
  int used = 0;
  {
    std::lock_guard lock(mu_);
    // operator[] creates the device's entry at 0 on first use. Devices are told apart by address,
    // and entries stay in the map after their count drops back to 0.
    int& count = in_use_[device.get()];
    if (count >= limit) {
      log_.Info("[device=%s] slots in use: %d equal or greater than max slots: %d", DeviceName(*device), count, limit);
      return nullptr;
    }
    used = ++count;
    // The numbers run across all devices, not per device.
    uid = counter_++;
    // Published under the lock, so the metrics of one device come in the order of the counts.
    PublishUsed(*device, used);
  }
  // Only a pool owned by a shared_ptr gets a live weak pointer; once the pool is gone, the release
  // is skipped.
  std::weak_ptr<SlotPool> pool = weak_from_this();
  return std::make_shared<EpSlot>(uid, device, [pool](const std::shared_ptr<acquisition::Device>& d) {
    if (auto alive = pool.lock()) alive->Release(d);
  });
}

int SlotPool::InUse(const acquisition::Device& device) const {
  std::lock_guard lock(mu_);
  // find rather than operator[] keeps this const and adds no entry; an unknown device reads 0.
  auto it = in_use_.find(&device);
  return it == in_use_.end() ? 0 : it->second;
}

void SlotPool::Release(const std::shared_ptr<acquisition::Device>& device) {
  std::lock_guard lock(mu_);
  int used = --in_use_[device.get()];
  PublishUsed(*device, used);
}

void SlotPool::PublishUsed(acquisition::Device& device, int used) {
  if (!bus_) return;
  bus_->Publish(pubsub::TopicMetrics, pubsub::NewMetricMessage(component_, "used_slots", "gauge", "slot", used,
                                                               Format("device=%s", DeviceName(device))));
}

EpSlot::EpSlot(std::uint64_t uid, std::shared_ptr<acquisition::Device> device, ReleaseHook release)
    : uid_(uid),
      device_(std::move(device)),
      release_(std::move(release)),
      log_(logging::NewContextLogger(Format("slot %d", uid))) {}

void EpSlot::Wrap(const std::function<void()>& work) {
  struct ReleaseAtEnd {
    EpSlot* slot;
    // Runs even when `work` throws, in which case "finished work" is not logged.
    ~ReleaseAtEnd() { slot->Release(); }
  } release{this};
  log_.Info("starting work");
  work();
  log_.Info("finished work");
}

void EpSlot::Release() {
  // The first caller, whether Wrap's guard or the destructor, wins; later ones return at once.
  if (released_.exchange(true)) return;
  if (release_) release_(device_);
}

}  // namespace tyvo::strategy
