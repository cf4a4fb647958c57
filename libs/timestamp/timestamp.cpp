/*
 * Converts between a seconds-plus-nanoseconds instant, chrono time points, readable text and the
 * JSON integer of Unix seconds. Values built from a time point or from Unix seconds are flagged
 * local, so String shows them in the process's time zone. The default zero time keeps that flag
 * off and prints as UTC. Parsing accepts only a signed decimal integer and leaves the old value
 * untouched on any error.
 */
#include "libs/timestamp/timestamp.h"

#include <charconv>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "libs/base/rfc3339.h"
#include "libs/base/text.h"

namespace tyvo::timestamp {

Timestamp::Timestamp(TimePoint t) : local_(true) {
  std::int64_t ns = t.time_since_epoch().count();
  seconds_ = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Integer division truncates toward zero, so a negative remainder is moved into [0, 1e9) by
  // borrowing one second: -1'500'000'000 ns gives seconds_ -2 and nanos_ 500'000'000.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds_;
  }
  nanos_ = static_cast<std::int32_t>(rest);
}

Timestamp Timestamp::Now() {
  return Timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

Timestamp Timestamp::FromUnix(std::int64_t seconds, std::int32_t nanoseconds) {
  Timestamp t;
  t.seconds_ = seconds;
  t.nanos_ = nanoseconds;
  t.local_ = true;
  return t;
}

Timestamp::TimePoint Timestamp::Time() const {
  // Seconds beyond kLimit would overflow when multiplied by 1e9, and the extra one leaves room to
  // add nanos_. The zero time (year 1) lies below -kLimit, so it clamps to TimePoint::min().
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (seconds_ > kLimit) return TimePoint::max();
  if (seconds_ < -kLimit) return TimePoint::min();
  return TimePoint(std::chrono::nanoseconds(seconds_ * 1'000'000'000 + nanos_));
}

std::string Timestamp::String() const {
  std::int32_t offset = 0;
  std::string zone = "UTC";
  // If localtime_r fails, the offset stays 0 and the zone stays "UTC", so the text is still well
  // formed.
  if (local_) {
    std::time_t t = static_cast<std::time_t>(seconds_);
    std::tm tm{};
    if (localtime_r(&t, &tm) != nullptr) {
      offset = static_cast<std::int32_t>(tm.tm_gmtoff);
      zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
    }
  }
  CivilTime c = ToCivil(seconds_, nanos_, offset);
  std::string out = Format("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (nanos_ != 0) {
    std::string digits = Format("%09d", nanos_);
    // Trailing zeros are cut, so 120'000'000 ns prints as ".12". The nanos_ != 0 test guarantees
    // at least one non-zero digit is left.
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  out += Format(" %s%02d%02d", offset < 0 ? "-" : "+", minutes / 60, minutes % 60);
  // A zone without an abbreviation is named by its numeric offset instead, e.g. "+0200".
  if (zone.empty()) zone = Format("%s%02d%02d", offset < 0 ? "-" : "+", minutes / 60, minutes % 60);
  return out + " " + zone;
}

std::string Timestamp::MarshalJSON() const { return std::to_string(seconds_); }

Error Timestamp::UnmarshalJSON(std::string_view data) {
  std::string_view digits = data;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool syntax = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!syntax) return Error(Format("strconv.ParseInt: parsing %q: invalid syntax", data));
  std::int64_t value = 0;
  // The syntax check has already proved the rest is digits. from_chars accepts a leading '-' but
  // not '+', so only '+' is stripped here.
  std::string_view number = data[0] == '+' ? data.substr(1) : data;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Syntactically valid input too large for int64 ends here, e.g. "99999999999999999999".
  if (ec != std::errc() || end != number.data() + number.size()) {
    return Error(Format("strconv.ParseInt: parsing %q: value out of range", data));
  }
  *this = FromUnix(value);
  return Error();
}

void to_json(nlohmann::json& j, const Timestamp& t) { j = t.Unix(); }

void from_json(const nlohmann::json& j, Timestamp& t) {
  // Only JSON integers are accepted. A string such as "7" or any float throws type_error 302
  // instead of converting.
  if (!j.is_number_integer()) {
    throw nlohmann::json::type_error::create(302, "a Timestamp is a whole number of seconds", &j);
  }
  t = Timestamp::FromUnix(j.get<std::int64_t>());
}

}  // namespace tyvo::timestamp
