// The slots of each device: how many endpoints of one device (one radio adapter) are consumed at
// the same time. Both strategists count their slots here.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/strategy/action.h"
#include "agent/pubsub/pubsub.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::strategy {

// "%s%d": the device's type text and id, such as ble0.
std::string DeviceName(acquisition::Device& device);

// The "+1" event metric `what` ("ep_no_samples", "ep_no_slots") of the strategist `component`
// about one endpoint.
void PublishEndpointEvent(pubsub::Pubsub* bus, const std::string& component, const std::string& what,
                          const std::string& endpoint_id);

class SlotPool : public std::enable_shared_from_this<SlotPool> {
 public:
  // `component` names the strategist in the "used_slots" metric.
  SlotPool(std::string component, std::shared_ptr<pubsub::Pubsub> bus, logging::Logger log);

  // A slot of `device` when fewer than `limit` are in use, else none. Each slot granted gets
  // the next number.
  std::shared_ptr<Slot> Get(const std::shared_ptr<acquisition::Device>& device, int limit);
  int InUse(const acquisition::Device& device) const;

 private:
  void Release(const std::shared_ptr<acquisition::Device>& device);
  void PublishUsed(acquisition::Device& device, int used);

  const std::string component_;
  const std::shared_ptr<pubsub::Pubsub> bus_;
  const logging::Logger log_;
  mutable std::mutex mu_;  // guards the two below
  std::map<const acquisition::Device*, int> in_use_;
  std::uint64_t counter_ = 0;
};

// The slot object: released exactly once, at the end of Wrap or, when Wrap never ran, when it
// is destroyed.
class EpSlot final : public Slot {
 public:
  using ReleaseHook = std::function<void(const std::shared_ptr<acquisition::Device>&)>;
  EpSlot(std::uint64_t uid, std::shared_ptr<acquisition::Device> device, ReleaseHook release);
  ~EpSlot() override { Release(); }
  EpSlot(const EpSlot&) = delete;
  EpSlot& operator=(const EpSlot&) = delete;

  std::string String() const override { return std::to_string(uid_); }
  void Wrap(const std::function<void()>& work) override;
  std::uint64_t Uid() const { return uid_; }

 private:
  void Release();

  const std::uint64_t uid_;
  const std::shared_ptr<acquisition::Device> device_;
  const ReleaseHook release_;
  const logging::Logger log_;
  std::atomic<bool> released_{false};
};

}  // namespace tyvo::strategy
