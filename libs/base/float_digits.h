// The shortest decimal digits that read back as a double, and the two ways of writing them: in
// plain decimal form and followed by an exponent. The "%v" text form (text.h) and the JSON
// writer (libs/json_fields/write.h) both write floats from these, each choosing the form by its
// own rule.
#pragma once

#include <string>

namespace tyvo {

struct FloatDigits {
  bool negative = false;
  std::string digits;  // "125" for -1.25e+17: significant digits, no point ("0" for zero)
  int exponent = 0;    // the power of ten of the first digit: 17 for -1.25e+17
};

// The digits of a finite value; never those of the exact binary value (2^60 gives
// "1152921504606847", exponent 18).
FloatDigits ShortestDigits(double value);

// "-125000000000000000", "0.00125", "1.25": the digits with the point placed.
void AppendPlain(std::string& out, const FloatDigits& value);

// "-1.25e+17", "1e-07": one digit before the point and at least `exponent_digits` digits of
// exponent.
void AppendWithExponent(std::string& out, const FloatDigits& value, int exponent_digits);

}  // namespace tyvo
