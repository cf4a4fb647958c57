// Schedules: when a job runs next.
//
//   "@every <duration>"  every interval, the first one interval after the scheduler starts
//                        ("@every 30s", "@every 1h30m"); the interval must be above zero
//   "@hourly", "@daily", ... and cron expressions with or without seconds (cron_expression.h)
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "agent/utils/scheduler/cron_expression.h"
#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/base/rfc3339.h"

namespace tyvo::scheduler {

class Schedule {
 public:
  virtual ~Schedule() = default;
  // The next run strictly after `after`; none when the schedule never runs again.
  virtual std::optional<SysTime> Next(SysTime after) const = 0;
};

class EverySchedule final : public Schedule {
 public:
  explicit EverySchedule(Duration interval) : interval_(interval) {}
  // An interval that would carry the time past what it can hold never runs again.
  std::optional<SysTime> Next(SysTime after) const override {
    Duration::rep next = 0;
    if (__builtin_add_overflow(after.time_since_epoch().count(), interval_.count(), &next)) return std::nullopt;
    return SysTime(Duration(next));
  }

 private:
  Duration interval_;
};

class CronSchedule final : public Schedule {
 public:
  explicit CronSchedule(CronExpression expression) : expression_(expression) {}
  std::optional<SysTime> Next(SysTime after) const override { return expression_.Next(after); }

 private:
  CronExpression expression_;
};

Result<std::shared_ptr<const Schedule>> ParseSchedule(std::string_view schedule_text);

}  // namespace tyvo::scheduler
