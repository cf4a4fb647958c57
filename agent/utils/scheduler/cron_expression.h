// CronExpression: a cron schedule with a seconds field.
//
// Six fields, "second minute hour day-of-month month day-of-week", or the five classic ones
// without seconds (the second is then 0). A field is "*" (or "?" in the two day fields), a
// number, a range "a-b", any of these with a step "/n" ("*/15", "10-40/10", "5/20" from 5 to the
// field's end), or a list of them joined by ",". Months take JAN-DEC and days SUN-SAT in any
// letter case; day 7 is Sunday too. When both day fields are restricted a day matches either of
// them, as in classic cron. The descriptors "@yearly" ("@annually"), "@monthly", "@weekly",
// "@daily" ("@midnight") and "@hourly" stand for their six-field forms.
//
// Times are matched in the process's local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/base/error.h"
#include "libs/base/rfc3339.h"

namespace tyvo::scheduler {

namespace cron_detail {
// One bit per allowed value of each field; the "any" flags tell "*" from a full list.
struct Fields {
  std::uint64_t second = 0, minute = 0, hour = 0, day_of_month = 0, month = 0, day_of_week = 0;
  bool any_day_of_month = false, any_day_of_week = false;
};
}  // namespace cron_detail

class CronExpression {
 public:
  static Result<CronExpression> Parse(std::string_view text);

  // The first matching whole second strictly after `after`; none when nothing matches within
  // five years (such as "0 0 0 30 2 *").
  std::optional<SysTime> Next(SysTime after) const;

 private:
  explicit CronExpression(cron_detail::Fields fields) : fields_(fields) {}

  cron_detail::Fields fields_;
};

}  // namespace tyvo::scheduler
