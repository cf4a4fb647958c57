/*
 * Text forms of the three actions for the strategists' logs; a consume action without a slot
 * prints "<nil>" in place of its number.
 */
#include "agent/components/collector/strategy/action.h"

#include "libs/base/text.h"

namespace tyvo::strategy {

std::string SleepAction::String() const { return Format("sleep for %v", sleep_); }

std::string ConsumeAction::String() const {
  return Format("consume using slot %v and then sleep for %v", slot_ ? slot_->String() : std::string("<nil>"),
                post_sleep_);
}

std::string ConsumeActionRandom::String() const {
  return Format("consume using slot %s", slot_ ? slot_->String() : std::string("<nil>"));
}

}  // namespace tyvo::strategy
