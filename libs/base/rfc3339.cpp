/*
 * Converts between time points and RFC 3339 text through civil dates counted in days since
 * 1970-01-01. Formatting splits the instant into floored seconds and nanoseconds, shifts it by a
 * zone offset and writes the date, an optional trimmed fraction and Z or a signed hh:mm; parsing
 * reads the same layout with a small cursor, checks each field's range, then subtracts the offset
 * to get UTC.
 */
#include "libs/base/rfc3339.h"

#include <ctime>

#include "libs/base/text.h"

namespace tyvo {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March so the leap day falls at the end; January and February belong to
  // the year before.
  y -= m <= 2;
  // Floors the division for negative years, so era stays correct before year 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080; 4*146097 + 135080 is
  // 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// m must be 1 to 12; ParseRfc3339 checks the month before calling this.
int DaysInMonth(std::int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

void SplitTime(SysTime t, std::int64_t* seconds, std::int32_t* nanos) {
  std::int64_t ns = t.time_since_epoch().count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Floors toward the past: -1 ns gives seconds -1 and nanoseconds 999999999, keeping nanos in
  // 0..999999999.
  if (rest < 0) {
    rest += 1'000'000'000;
    --s;
  }
  *seconds = s;
  *nanos = static_cast<std::int32_t>(rest);
}

}  // namespace

CivilTime ToCivil(std::int64_t unix_seconds, std::int32_t nanosecond, std::int32_t offset_seconds) {
  std::int64_t local = unix_seconds + offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t secs = local % 86400;
  // As in SplitTime, days are floored so times before 1970 land on the right date.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  CivilTime c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nanosecond;
  return c;
}

std::int32_t LocalOffsetSeconds(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // If the conversion fails the offset is 0, which formats as Z.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

std::string FormatRfc3339(SysTime t, std::int32_t offset_seconds, Fraction fraction) {
  std::int64_t seconds;
  std::int32_t nanos;
  SplitTime(t, &seconds, &nanos);
  CivilTime c = ToCivil(seconds, nanos, offset_seconds);
  std::string out = Format("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  // Only kTrimmed writes a fraction, with trailing zeros cut: 500000000 ns writes ".5", and a
  // whole second writes none.
  if (fraction == Fraction::kTrimmed && nanos != 0) {
    std::string digits = Format("%09d", nanos);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    // Seconds below a minute are dropped: -19800 gives 330 minutes and "-05:30".
    std::int32_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    out += Format("%c%02d:%02d", offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

std::string FormatRfc3339Utc(SysTime t, Fraction fraction) { return FormatRfc3339(t, 0, fraction); }

std::string FormatRfc3339Local(SysTime t, Fraction fraction) {
  std::int64_t seconds;
  std::int32_t nanos;
  SplitTime(t, &seconds, &nanos);
  // The offset is looked up for this instant, so the local rule in force at that time is used.
  return FormatRfc3339(t, LocalOffsetSeconds(seconds), fraction);
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Reads exactly count digits or fails; pos_ moves only on success.
  bool Digits(int count, int* value) {
    if (pos_ + static_cast<std::size_t>(count) > text_.size()) return false;
    int v = 0;
    for (int n = 0; n < count; ++n) {
      char c = text_[pos_ + static_cast<std::size_t>(n)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    *value = v;
    return true;
  }
  bool Char(char a, char b = 0) {
    if (pos_ < text_.size() && (text_[pos_] == a || (b != 0 && text_[pos_] == b))) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool AtEnd() const { return pos_ == text_.size(); }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Rfc3339Time> ParseRfc3339(std::string_view text) {
  auto fail = [&](const char* why) { return Error(Format("parsing time %q: %s", text, why)); };
  Reader r(text);
  int year, month, day, hour, minute, second;
  if (!r.Digits(4, &year) || !r.Char('-') || !r.Digits(2, &month) || !r.Char('-') || !r.Digits(2, &day)) {
    return fail("bad date, want YYYY-MM-DD");
  }
  if (!r.Char('T', 't')) return fail("missing 'T' between date and time");
  if (!r.Digits(2, &hour) || !r.Char(':') || !r.Digits(2, &minute) || !r.Char(':') || !r.Digits(2, &second)) {
    return fail("bad time of day, want hh:mm:ss");
  }
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return fail("day out of range");
  // Second 60 is rejected, so leap seconds do not parse.
  if (hour > 23 || minute > 59 || second > 59) return fail("time of day out of range");

  std::int64_t nanos = 0;
  if (r.Char('.', ',')) {
    int digits = 0;
    int d;
    // Digits past nine are consumed but dropped, truncating; ".5" scales to 500000000.
    while (r.Digits(1, &d)) {
      if (digits < 9) nanos = nanos * 10 + d;
      ++digits;
    }
    if (digits == 0) return fail("empty fraction of a second");
    for (int n = digits; n < 9; ++n) nanos *= 10;
  }

  std::int32_t offset = 0;
  if (!r.Char('Z', 'z')) {
    // Peek comes before Char, because Char consumes the sign.
    bool negative = r.Peek('-');
    int oh, om;
    if (!r.Char('+', '-') || !r.Digits(2, &oh) || !r.Char(':') || !r.Digits(2, &om)) {
      return fail("bad zone, want Z or +hh:mm");
    }
    if (oh > 23 || om > 59) return fail("zone offset out of range");
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  }
  if (!r.AtEnd()) return fail("extra text after the time");

  // Subtracting the offset gives UTC: 10:00+02:00 becomes 08:00Z.
  std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // Years 0000..9999 all fit in 64-bit seconds; nanoseconds reach only 1677..2262.
  constexpr std::int64_t kMaxSeconds = INT64_MAX / 1'000'000'000 - 1;
  // The limit leaves room for adding up to 999999999 nanoseconds without overflowing int64.
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return fail("out of the range of representable times");
  Rfc3339Time out;
  out.time = SysTime(std::chrono::nanoseconds(seconds * 1'000'000'000 + nanos));
  out.offset_seconds = offset;
  return out;
}

}  // namespace tyvo
