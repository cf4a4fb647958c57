/*
 * Parses a schedule text into one of two kinds of schedule. An "@every " prefix gives an
 * EverySchedule with the duration after it, and any other text gives a CronSchedule. Both are
 * returned behind a shared pointer to the Schedule interface.
 */
#include "agent/utils/scheduler/schedule.h"

#include "libs/base/text.h"

namespace tyvo::scheduler {

Result<std::shared_ptr<const Schedule>> ParseSchedule(std::string_view schedule_text) {
  constexpr std::string_view kEvery = "@every ";
  if (schedule_text.starts_with(kEvery)) {
    auto interval = ParseDuration(schedule_text.substr(kEvery.size()));
    if (!interval.ok()) return Error(Format("cron: %s in %q", interval.error().message(), schedule_text));
    // A zero or negative interval would make Next return a time that is not after its input.
    if (*interval <= Duration::zero()) return Error(Format("cron: interval of %q must be above zero", schedule_text));
    return std::shared_ptr<const Schedule>(std::make_shared<EverySchedule>(*interval));
  }
  auto expression = CronExpression::Parse(schedule_text);
  if (!expression.ok()) return expression.error();
  return std::shared_ptr<const Schedule>(std::make_shared<CronSchedule>(*expression));
}

}  // namespace tyvo::scheduler
