#include <chrono>

#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/section_kit.h"
#include "libs/base/text.h"

namespace tyvo::configurator {

namespace {

// For example, ("naive", "free_sleep") gives "collector.strategy.naive.free_sleep".
std::string StrategyKey(std::string_view strategy, std::string_view leaf) {
  return Format("collector.strategy.%s.%s", strategy, leaf);
}

// The naive strategy reads its sleeps as durations.
std::optional<Duration> SecondsOf(const std::optional<std::int32_t>& seconds) {
  // An absent setting stays absent, so SetPresent leaves its key untouched. A present 600 becomes
  // 600s, which the store writes as "10m0s".
  if (!seconds.has_value()) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

Error ConfigureNaive(Context& context, const models::NaiveStrategyConfiguration& naive) {
  if (models::Validation v = models::Validate(naive); !v.ok) {
    return Error(Format("failed validating naive strategy congfig with error: %s", v.message));
  }
  KeySetter keys(context);
  // The strategy's name alone takes effect at the next start, whenever that comes.
  keys.SetWithoutRestart("collector.strategy_name", "naive");
  keys.SetPresent(StrategyKey("naive", "free_sleep"), SecondsOf(naive.FreeSleepDurationSeconds));
  keys.SetPresent(StrategyKey("naive", "backoff_sleep"), SecondsOf(naive.BackOffSleepDurationSeconds));
  keys.SetPresent(StrategyKey("naive", "ep_slots"), naive.ParallelSlotsAmount);
  return keys.error();
}

Error ConfigureRandom(Context& context, const models::RandomStrategyConfiguration& random) {
  // The validation message is returned as is, without a prefix naming the strategy.
  if (models::Validation v = models::Validate(random); !v.ok) return Error(v.message);
  KeySetter keys(context);
  keys.SetWithoutRestart("collector.strategy_name", "random");
  // The random strategy reads whole seconds.
  keys.SetPresent(StrategyKey("random", "zero_slot_seconds"), random.ZeroSlotSeconds);
  keys.SetPresent(StrategyKey("random", "edge_seconds"), random.EdgeSeconds);
  keys.SetPresent(StrategyKey("random", "max_slots"), random.MaxSlots);
  keys.SetPresent(StrategyKey("random", "zero_slots"), random.ZeroSlots);
  keys.SetPresent(StrategyKey("random", "error_sleep_time"), random.ErrorSleepTime);
  return keys.error();
}

}  // namespace

Error StrategyConfigurator::Run(Context& context) const {
  auto document = DocumentOf(context);
  if (!document.ok()) return document.error();
  // The naive part wins whenever it is present; a random part beside it is ignored entirely.
  if (const auto& naive = (*document)->NaiveStrategyConfiguration) return ConfigureNaive(context, *naive);
  if (const auto& random = (*document)->RandomStrategyConfiguration) return ConfigureRandom(context, *random);
  // Neither part present: nothing is written and no error is returned.
  return {};
}

}  // namespace tyvo::configurator
