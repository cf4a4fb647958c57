#include "agent/utils/scheduler/schedule.h"

#include "libs/base/text.h"

namespace tyvo::scheduler {

Result<std::shared_ptr<const Schedule>> ParseSchedule(std::string_view spec) {
  constexpr std::string_view kEvery = "@every ";
  if (spec.starts_with(kEvery)) {
    auto interval = ParseDuration(spec.substr(kEvery.size()));
    if (!interval.ok()) return Error(Format("cron: %s in %q", interval.error().message(), spec));
    if (*interval <= Duration::zero()) return Error(Format("cron: interval of %q must be above zero", spec));
    return std::shared_ptr<const Schedule>(std::make_shared<EverySchedule>(*interval));
  }
  auto expression = CronExpression::Parse(spec);
  if (!expression.ok()) return expression.error();
  return std::shared_ptr<const Schedule>(std::make_shared<CronSchedule>(*expression));
}

}  // namespace tyvo::scheduler
