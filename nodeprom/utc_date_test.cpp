/*
 * Checks FormatUtcDate on the results of AssemblyTime. The second test pins day 0 to 946684800
 * seconds, with 86400 more per day. The parameterized cases cover the first day, a leap day and
 * the day after it, a year end, and 65535, the largest day a uint16_t holds.
 */
#include "nodeprom/utc_date.h"

#include <gtest/gtest.h>

#include "nodeprom/eeprom_record.h"

namespace tyvo::nodeprom {
namespace {

struct DayCase {
  uint16_t asm_day;
  const char* date;
};

// Lets gtest print a failing case as its day number instead of raw struct bytes.
void PrintTo(const DayCase& day, std::ostream* os) { *os << "day " << day.asm_day; }

class AssemblyDayDate : public ::testing::TestWithParam<DayCase> {};

TEST_P(AssemblyDayDate, IsWrittenInUtcWithEnglishMonths) {
  EXPECT_EQ(FormatUtcDate(AssemblyTime(GetParam().asm_day)), GetParam().date);
}

INSTANTIATE_TEST_SUITE_P(Days, AssemblyDayDate,
                         ::testing::Values(DayCase{0, "01 Jan, 2000 UTC"}, DayCase{59, "29 Feb, 2000 UTC"},  // leap day
                                           DayCase{60, "01 Mar, 2000 UTC"}, DayCase{365, "31 Dec, 2000 UTC"},
                                           DayCase{7000, "02 Mar, 2019 UTC"}, DayCase{65535, "06 Jun, 2179 UTC"}),
                         [](const auto& info) { return "Day" + std::to_string(info.param.asm_day); });

TEST(AssemblyTime, CountsWholeDaysFromTheYear2000) {
  EXPECT_EQ(AssemblyTime(0), 946684800);
  EXPECT_EQ(AssemblyTime(7000), 946684800 + 7000 * 86400);
}

}  // namespace
}  // namespace tyvo::nodeprom
