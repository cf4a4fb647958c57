/*
 * Turns seconds since 1970 into a UTC date text using std::chrono calendar types, with month names
 * looked up in a fixed table by month number minus one.
 */
#include "nodeprom/utc_date.h"

#include <chrono>

#include "nodeprom/text_format.h"

namespace tyvo::nodeprom {

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatUtcDate(int64_t seconds_since_epoch) {
  using namespace std::chrono;
  // floor rather than truncation, so a time before 1970 that is not on a midnight goes to the
  // earlier day: -1 s gives 31 Dec, 1969.
  const sys_days day = floor<days>(sys_seconds{seconds{seconds_since_epoch}});
  const year_month_day date{day};
  return Format("%02u %s, %04d UTC", static_cast<unsigned>(date.day()),
                kMonthNames[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()));
}

}  // namespace tyvo::nodeprom
