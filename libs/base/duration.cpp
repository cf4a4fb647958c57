/*
 * Writes and reads durations in Go's text form. FormatDuration fills a stack buffer from its end
 * backwards: the unit first, then the fraction digits, then the whole digits, with minutes and
 * hours split off above one second. ParseDuration walks the number-and-unit terms and sums their
 * nanoseconds as an unsigned magnitude capped at 2^63, so the most negative value fits. It applies
 * the sign at the end.
 */
#include "libs/base/duration.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "libs/base/quote.h"

namespace tyvo {

namespace {

// Writes v's digits ending at buf[w], with `prec` of them after a decimal point whose trailing
// zeros (and the point itself when nothing is left) are dropped. Returns the new start.
int FormatFraction(char* buf, int w, std::uint64_t v, int prec, std::uint64_t* rest) {
  // print turns on at the first nonzero digit from the right, so trailing zeros are never written.
  // Example: v=1100 with prec 3 writes "1" and ".", leaves rest 1 and ends as "1.1µs".
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  *rest = v;
  return w;
}

int FormatInteger(char* buf, int w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  // Longest text: "-2562047h47m16.854775808s".
  char buf[32];
  int w = sizeof(buf);
  std::int64_t count = d.count();
  bool negative = count < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN, whose magnitude of 2^63 has no positive
  // int64.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  if (u < 1'000'000'000) {
    // Below one second: a single unit, with a fraction.
    if (u == 0) return "0s";
    int prec;
    buf[--w] = 's';
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      const char micro[] = "\xC2\xB5";  // µ
      buf[--w] = micro[1];
      buf[--w] = micro[0];
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec, &u);
    w = FormatInteger(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9, &u);
    // Example 90 s: there are no fraction digits, 90 % 60 gives "30s", and the 1 minute left gives
    // "1m30s".
    w = FormatInteger(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInteger(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInteger(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

namespace {

// 2^63 is the magnitude of INT64_MIN. Positive totals are held to 2^63 - 1 at the end.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

std::optional<std::uint64_t> UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  auto invalid = [&] { return Error("time: invalid duration " + Quote(original)); };

  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration(0);
  if (text.empty()) return invalid();

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) return invalid();

    // Whole part; an overflow here is an invalid duration.
    std::uint64_t whole = 0;
    std::size_t n = 0;
    bool overflow = false;
    for (; n < text.size() && IsDigit(text[n]); ++n) {
      // Checking before the multiply catches a step past 2^63. The loop still runs to the last
      // digit so that n spans the whole number.
      if (whole > kMaxMagnitude / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(text[n] - '0');
      if (whole > kMaxMagnitude) overflow = true;
    }
    if (overflow) return invalid();
    bool had_whole = n > 0;
    text.remove_prefix(n);

    // Fraction: digits past what fits are dropped, only their scale matters.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      n = 0;
      bool dropping = false;
      for (; n < text.size() && IsDigit(text[n]); ++n) {
        if (dropping) continue;
        // Once another digit could overflow, later digits are skipped without raising scale, so
        // fraction/scale keeps the value of the digits that were kept.
        if (fraction > kMaxMagnitude / 10) {
          dropping = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[n] - '0');
        scale *= 10;
      }
      had_fraction = n > 0;
      text.remove_prefix(n);
    }
    // A term needs a digit on at least one side of the point: "1.s" and ".5s" pass, but ".s"
    // fails.
    if (!had_whole && !had_fraction) return invalid();

    // The unit is every character up to the next digit or point, so in "1h30" the final "30" has
    // no unit.
    n = 0;
    while (n < text.size() && text[n] != '.' && !IsDigit(text[n])) ++n;
    if (n == 0) return Error("time: missing unit in duration " + Quote(original));
    std::string_view unit_text = text.substr(0, n);
    text.remove_prefix(n);
    std::optional<std::uint64_t> unit = UnitNanos(unit_text);
    if (!unit) return Error("time: unknown unit " + Quote(unit_text) + " in duration " + Quote(original));

    // Example "3000000h": 3e6 is more than 2^63 / 3.6e12, which is about 2562047 hours, so the
    // term is invalid.
    if (whole > kMaxMagnitude / *unit) return invalid();
    std::uint64_t value = whole * *unit;
    if (fraction > 0) {
      // Example "1.5s": fraction 5 and scale 10 add 5 * (1e9 / 10) = 500000000 ns to 1e9. The
      // double product is truncated.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(*unit) / scale));
      if (value > kMaxMagnitude) return invalid();
    }
    total += value;
    if (total > kMaxMagnitude) return invalid();
  }
  // "2562047h47m16.854775808s" sums to exactly 2^63 and is refused without a sign, while its
  // negative form is accepted.
  if (!negative && total > kMaxMagnitude - 1) return invalid();
  if (negative) return Duration(static_cast<std::int64_t>(0 - total));
  return Duration(static_cast<std::int64_t>(total));
}

}  // namespace tyvo
