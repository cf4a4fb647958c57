/*
 * Splits a double into sign, shortest digits and exponent with std::to_chars, then places the
 * point in plain decimal form or before an exponent.
 */
#include "libs/base/float_digits.h"

#include <charconv>
#include <string_view>

namespace tyvo {

FloatDigits ShortestDigits(double value) {
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back as the same
  // double.
  auto end = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end.ptr - buf));  // "-1.25e+17"
  FloatDigits split;
  if (text.front() == '-') {
    split.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  split.digits = std::string(text.substr(0, e));
  if (split.digits.size() > 1) split.digits.erase(1, 1);  // the point after the first digit
  // A "+" is skipped because from_chars rejects it; a "-" stays so the exponent comes out
  // negative.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), split.exponent);
  return split;
}

void AppendPlain(std::string& out, const FloatDigits& value) {
  if (value.negative) out += '-';
  const std::string& digits = value.digits;
  // Negative exponent: digits "125" at -3 get "0." and two zeros, giving "0.00125".
  if (value.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-value.exponent - 1), '0');
    out += digits;
    return;
  }
  const auto whole = static_cast<std::size_t>(value.exponent) + 1;
  // All digits fall before the point: "125" at 17 needs 18 places, so 15 zeros follow.
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return;
  }
  out.append(digits, 0, whole);
  out += '.';
  out.append(digits, whole);
}

void AppendWithExponent(std::string& out, const FloatDigits& value, int exponent_digits) {
  if (value.negative) out += '-';
  out += value.digits.front();
  if (value.digits.size() > 1) {
    out += '.';
    out.append(value.digits, 1);
  }
  out += value.exponent < 0 ? "e-" : "e+";
  const std::string exponent = std::to_string(value.exponent < 0 ? -value.exponent : value.exponent);
  // Zero padding: exponent 7 with two exponent digits writes "07".
  if (static_cast<int>(exponent.size()) < exponent_digits) {
    out.append(static_cast<std::size_t>(exponent_digits) - exponent.size(), '0');
  }
  out += exponent;
}

}  // namespace tyvo
