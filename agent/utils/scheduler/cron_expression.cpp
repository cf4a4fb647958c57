/*
 * Parses cron expressions into bit sets of allowed values and finds their next firing time in
 * local time. Parse splits the text into words, expands @ descriptors, adds a zero seconds field
 * to five-field forms and fills each Fields member through ParseField and ParseRange. Next turns
 * the time into local civil fields, walks them forward with Search from the coarsest field to the
 * finest, and converts the match back with mktime, searching again when the result is not after
 * the given time.
 */
#include "agent/utils/scheduler/cron_expression.h"

#include <charconv>
#include <ctime>
#include <string>
#include <vector>

#include "libs/base/text.h"

namespace tyvo::scheduler {

namespace {

using cron_detail::Fields;

// Bounds and names of one field; min and max bound the values and name goes into error texts.
struct FieldRange {
  const char* name;
  int min;
  int max;
  const std::vector<std::string_view>* names;  // names[i] stands for min + i
};

const std::vector<std::string_view> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
const std::vector<std::string_view> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

const FieldRange kSecond{"second", 0, 59, nullptr};
const FieldRange kMinute{"minute", 0, 59, nullptr};
const FieldRange kHour{"hour", 0, 23, nullptr};
const FieldRange kDayOfMonth{"day of month", 1, 31, nullptr};
const FieldRange kMonth{"month", 1, 12, &kMonthNames};
const FieldRange kDayOfWeek{"day of week", 0, 7, &kDayNames};  // 7 is Sunday again

// Empty parts are kept: "1,,2" gives three parts and "" gives one empty part, which ParseValue
// then refuses.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Splits on runs of spaces and tabs, so leading, trailing and repeated blanks make no empty words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Only `a` is folded, so `b` must already be lower case, as the name tables are.
bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

Result<int> ParseValue(std::string_view text, const FieldRange& range) {
  if (range.names) {
    for (std::size_t i = 0; i < range.names->size(); ++i) {
      // A name gives its position plus min: "MON" in day of week is 1, "jan" in month is 1.
      if (EqualsFolded(text, (*range.names)[i])) return range.min + static_cast<int>(i);
    }
  }
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error(Format("cron: invalid %s value %q", range.name, text));
  }
  return value;
}

// One comma-separated part of a field: "*", "?", "a", "a-b", each with an optional "/step".
Error ParseRange(std::string_view text, const FieldRange& range, bool question_allowed, std::uint64_t* bits,
                 bool* any) {
  std::vector<std::string_view> step_parts = Split(text, '/');
  if (step_parts.size() > 2) return Error(Format("cron: too many slashes in %q", text));
  std::string_view span = step_parts[0];
  int low = range.min;
  int high = range.max;
  // "?" counts as "*" only in the two day fields.
  bool star = span == "*" || (question_allowed && span == "?");
  if (!star) {
    std::vector<std::string_view> ends = Split(span, '-');
    if (ends.size() > 2) return Error(Format("cron: too many hyphens in %q", text));
    auto first = ParseValue(ends[0], range);
    if (!first.ok()) return first.error();
    low = *first;
    // A single value with no step is its own range: "5" sets only 5.
    high = ends.size() == 2 ? range.max : low;
    if (ends.size() == 2) {
      auto last = ParseValue(ends[1], range);
      if (!last.ok()) return last.error();
      high = *last;
    } else if (step_parts.size() == 2) {
      high = range.max;  // "a/n" runs from a to the field's end
    }
  }
  int step = 1;
  if (step_parts.size() == 2) {
    // Only the name of this range is used; a failed or non-positive step gets the message below,
    // so "0" and negative steps are refused.
    auto parsed = ParseValue(step_parts[1], FieldRange{"step", 0, 0, nullptr});
    if (!parsed.ok() || *parsed <= 0) return Error(Format("cron: step of %q must be a positive number", text));
    step = *parsed;
  }
  if (low < range.min || high > range.max) {
    return Error(Format("cron: %s %q is outside %d-%d", range.name, text, range.min, range.max));
  }
  if (low > high) return Error(Format("cron: %s range %q ends before it starts", range.name, text));
  // Every value up to 59 fits a 64-bit mask; "10-20/5" in minutes sets bits 10, 15 and 20.
  for (int v = low; v <= high; v += step) *bits |= std::uint64_t{1} << v;
  if (star && step == 1) *any = true;
  return {};
}

Error ParseField(std::string_view text, const FieldRange& range, bool question_allowed, std::uint64_t* bits,
                 bool* any = nullptr) {
  // Fields without an any flag write it to a local that is thrown away.
  bool ignored = false;
  for (std::string_view part : Split(text, ',')) {
    Error error = ParseRange(part, range, question_allowed, bits, any ? any : &ignored);
    if (!error.ok()) return error;
  }
  return {};
}

std::string_view Descriptor(std::string_view text) {
  if (text == "@yearly" || text == "@annually") return "0 0 0 1 1 *";
  if (text == "@monthly") return "0 0 0 1 * *";
  if (text == "@weekly") return "0 0 0 * * 0";
  if (text == "@daily" || text == "@midnight") return "0 0 0 * * *";
  if (text == "@hourly") return "0 0 * * * *";
  return {};
}

bool Has(std::uint64_t bits, int value) { return (bits >> value) & 1; }

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// 0 is Sunday.
int Weekday(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the previous year.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

struct Civil {
  int year, month, day, hour, minute, second;
};

// When either day field is a plain star, both must match, which leaves the other field in charge;
// otherwise either may match, so "13" with "5" fires on the 13th and on every Friday.
bool DayMatches(const Fields& f, const Civil& c) {
  bool dom = Has(f.day_of_month, c.day);
  bool dow = Has(f.day_of_week, Weekday(c.year, c.month, c.day));
  if (f.any_day_of_month || f.any_day_of_week) return dom && dow;
  return dom || dow;
}

void NextMonth(Civil& c) {
  c.day = 1;
  if (++c.month > 12) {
    c.month = 1;
    ++c.year;
  }
}

void NextDay(Civil& c) {
  if (++c.day > DaysInMonth(c.year, c.month)) NextMonth(c);
}

void NextHour(Civil& c) {
  if (++c.hour < 24) return;
  c.hour = 0;
  NextDay(c);
}

void NextMinute(Civil& c) {
  if (++c.minute < 60) return;
  c.minute = 0;
  NextHour(c);
}

void NextSecond(Civil& c) {
  if (++c.second < 60) return;
  c.second = 0;
  NextMinute(c);
}

// The first civil second at or after `c` that matches; none past `year_limit`.
std::optional<Civil> Search(const Fields& f, Civil c, int year_limit) {
  // Once a field moves forward every finer field restarts from its lowest value.
  bool moved = false;
  // Runs once, on the first advance: level 0 resets from day down, 1 from hour, 2 from minute and
  // 3 only seconds, since the starting time's finer values no longer apply.
  auto restart_below = [&](int level) {
    if (moved) return;
    moved = true;
    if (level <= 0) c.day = 1;
    if (level <= 1) c.hour = 0;
    if (level <= 2) c.minute = 0;
    if (level <= 3) c.second = 0;
  };
  for (;;) {
    // A date that never comes, such as "0 0 0 30 2 *", ends here once the year limit is passed.
    if (c.year > year_limit) return std::nullopt;
    if (!Has(f.month, c.month)) {
      restart_below(0);
      NextMonth(c);
      continue;
    }
    if (!DayMatches(f, c)) {
      restart_below(1);
      NextDay(c);  // may enter a new month, which is checked again
      continue;
    }
    if (!Has(f.hour, c.hour)) {
      restart_below(2);
      NextHour(c);
      continue;
    }
    if (!Has(f.minute, c.minute)) {
      restart_below(3);
      NextMinute(c);
      continue;
    }
    if (!Has(f.second, c.second)) {
      // Seconds have no finer field to restart, so only the flag is set.
      moved = true;
      NextSecond(c);
      continue;
    }
    return c;
  }
}

Civil ToLocalCivil(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return Civil{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::time_t FromLocalCivil(const Civil& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // -1 lets mktime decide whether daylight saving applies to the wall time.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

Result<CronExpression> CronExpression::Parse(std::string_view text) {
  std::vector<std::string_view> words = Words(text);
  if (words.empty()) return Error("cron: empty expression");
  if (words.size() == 1 && words[0].starts_with('@')) {
    std::string_view expansion = Descriptor(words[0]);
    if (expansion.empty()) return Error(Format("cron: unknown descriptor %q", words[0]));
    words = Words(expansion);
  }
  // Five fields run from minute to day of week; the added "0" fires at second zero.
  if (words.size() == 5) words.insert(words.begin(), "0");
  if (words.size() != 6) {
    return Error(Format("cron: expected 5 or 6 fields, found %d in %q", words.size(), text));
  }
  Fields f;
  Error error;
  // Each field parses only while no earlier one has failed, so the first error is returned.
  if (error.ok()) error = ParseField(words[0], kSecond, false, &f.second);
  if (error.ok()) error = ParseField(words[1], kMinute, false, &f.minute);
  if (error.ok()) error = ParseField(words[2], kHour, false, &f.hour);
  if (error.ok()) error = ParseField(words[3], kDayOfMonth, true, &f.day_of_month, &f.any_day_of_month);
  if (error.ok()) error = ParseField(words[4], kMonth, false, &f.month);
  if (error.ok()) error = ParseField(words[5], kDayOfWeek, true, &f.day_of_week, &f.any_day_of_week);
  if (!error.ok()) return error;
  // Day 7 is folded into day 0 so Weekday's Sunday matches either.
  if (Has(f.day_of_week, 7)) f.day_of_week = (f.day_of_week & ~(std::uint64_t{1} << 7)) | 1;
  return CronExpression(f);
}

std::optional<SysTime> CronExpression::Next(SysTime after) const {
  using std::chrono::seconds;
  std::time_t from = std::chrono::floor<seconds>(after).time_since_epoch().count();
  // A clock set back for daylight saving can repeat a wall time already passed: search again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // One second past `from` keeps the result strictly after it.
    Civil start = ToLocalCivil(from + 1);
    // Search gives up five years past the starting year.
    std::optional<Civil> found = Search(fields_, start, start.year + 5);
    if (!found) return std::nullopt;
    std::time_t t = FromLocalCivil(*found);
    // The found time must lie strictly after `after`; otherwise the next attempt searches on.
    if (t > std::chrono::floor<seconds>(after).time_since_epoch().count()) {
      return SysTime(std::chrono::duration_cast<SysTime::duration>(seconds(t)));
    }
    // Moving to t, or one second on when t is not later, makes each attempt start further on.
    from = t > from ? t : from + 1;
  }
  return std::nullopt;
}

}  // namespace tyvo::scheduler
