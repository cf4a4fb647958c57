// What the collector does with a ready endpoint: sleep for a while, or consume it inside a slot of
// its device and then sleep. A strategist (strategist.h) answers every readiness event with one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "libs/base/duration.h"

namespace tyvo::strategy {

enum class ActionType : int { kSleep = 0, kConsume = 1 };

// A place among the few endpoints of one device consumed at the same time.
class Slot {
 public:
  virtual ~Slot() = default;
  virtual std::string String() const = 0;
  // Runs `work` inside the slot; the slot is given back when Wrap ends, however it ends.
  virtual void Wrap(const std::function<void()>& work) = 0;
};

class Action {
 public:
  virtual ~Action() = default;
  // How long the endpoint is to sleep (after the consumption, for a consume action).
  virtual Duration SleepTime() const = 0;
  // None for a sleep.
  virtual std::shared_ptr<strategy::Slot> Slot() const = 0;
  virtual std::string String() const = 0;
  virtual ActionType Type() const = 0;
};

class SleepAction final : public Action {
 public:
  explicit SleepAction(Duration sleep) : sleep_(sleep) {}
  Duration SleepTime() const override { return sleep_; }
  std::shared_ptr<strategy::Slot> Slot() const override { return nullptr; }
  std::string String() const override;  // "sleep for %v"
  ActionType Type() const override { return ActionType::kSleep; }

 private:
  Duration sleep_;
};

class ConsumeAction final : public Action {
 public:
  ConsumeAction(std::shared_ptr<strategy::Slot> slot, Duration post_sleep)
      : slot_(std::move(slot)), post_sleep_(post_sleep) {}
  Duration SleepTime() const override { return post_sleep_; }
  std::shared_ptr<strategy::Slot> Slot() const override { return slot_; }
  // "consume using slot %v and then sleep for %v"
  std::string String() const override;
  ActionType Type() const override { return ActionType::kConsume; }

 private:
  std::shared_ptr<strategy::Slot> slot_;
  Duration post_sleep_;
};

// A consumption whose following sleep is worked out when it is asked for, after the
// consumption, from the clock at that moment.
class ConsumeActionRandom final : public Action {
 public:
  ConsumeActionRandom(std::shared_ptr<strategy::Slot> slot, std::function<Duration()> sleep_time)
      : slot_(std::move(slot)), sleep_time_(std::move(sleep_time)) {}
  Duration SleepTime() const override { return sleep_time_(); }
  std::shared_ptr<strategy::Slot> Slot() const override { return slot_; }
  std::string String() const override;  // "consume using slot %s"
  ActionType Type() const override { return ActionType::kConsume; }

 private:
  std::shared_ptr<strategy::Slot> slot_;
  std::function<Duration()> sleep_time_;
};

}  // namespace tyvo::strategy
