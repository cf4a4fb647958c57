/*
 * Implements Format's Go-style verbs over prebuilt FormatArg values. FormatArgs scans the format
 * once, turns each '%' sequence into a Directive of flags, width and precision, takes the next
 * argument in order and hands both to FormatOne. FormatOne builds the body with Integer, Float,
 * HexOf or Quote, then applies the width with Pad. A verb that does not fit yields BadVerb's
 * marker, and missing and unused arguments are reported inline in the text rather than as errors.
 */
#include "libs/base/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "libs/base/float_digits.h"

namespace tyvo {

namespace text_detail {

// Go's %v for floats: the shortest digits that read back, in exponent form when the exponent
// is below -4 or at least 6 ("1e+06", "0.0001", "1.5e-05").
void AppendFloat(std::string& out, double v) {
  // NaN and infinities never reach ShortestDigits; they print as NaN, +Inf and -Inf.
  if (!std::isfinite(v)) {
    out += std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
    return;
  }
  const FloatDigits digits = ShortestDigits(v);
  if (digits.exponent < -4 || digits.exponent >= 6) {
    AppendWithExponent(out, digits, 2);
  } else {
    AppendPlain(out, digits);
  }
}

}  // namespace text_detail

namespace {

struct Directive {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int precision = -1;
};

void Pad(std::string& out, const std::string& body, const Directive& directive, bool numeric) {
  // Width -1 makes missing negative, so an unset width leaves the body as it is.
  int missing = directive.width - static_cast<int>(body.size());
  if (missing <= 0) {
    out += body;
  } else if (directive.minus) {
    out += body;
    out.append(static_cast<std::size_t>(missing), ' ');
  } else if (directive.zero && numeric) {
    // Zeros go after the sign.
    std::size_t sign = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
    // '-' has already won over '0', and zeros only go into numeric bodies: %05d of -42 gives "-" +
    // "00" + "42" = "-0042".
    out.append(body, 0, sign);
    out.append(static_cast<std::size_t>(missing), '0');
    out.append(body, sign);
  } else {
    out.append(static_cast<std::size_t>(missing), ' ');
    out += body;
  }
}

std::string Integer(const FormatArg& arg, int base, bool upper, const Directive& directive) {
  bool negative = arg.kind == FormatArg::Kind::kSigned && arg.i < 0;
  // 0 - uint64 gives the magnitude of INT64_MIN without the signed overflow that negating it would
  // cause.
  std::uint64_t magnitude = arg.kind == FormatArg::Kind::kSigned
                                ? (negative ? 0 - static_cast<std::uint64_t>(arg.i) : static_cast<std::uint64_t>(arg.i))
                                : arg.u;
  // Base 2 of a 64-bit magnitude needs up to 64 digits, which fits here.
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof(buf), magnitude, base);
  std::string digits(buf, res.ptr);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Precision is a minimum digit count, so %.3d of 7 gives 007; the sign and the '#' prefix are
  // added outside it.
  if (directive.precision >= 0 && static_cast<int>(digits.size()) < directive.precision) {
    digits.insert(0, static_cast<std::size_t>(directive.precision) - digits.size(), '0');
  }
  std::string result;
  result.reserve(digits.size() + 3);
  if (negative || directive.plus || directive.space) result.push_back(negative ? '-' : directive.plus ? '+' : ' ');
  if (directive.sharp) result.append(base == 16 ? (upper ? "0X" : "0x") : base == 8 ? "0" : base == 2 ? "0b" : "");
  result.append(digits);
  return result;
}

std::string Float(double v, char verb, const Directive& directive) {
  if (verb == 'v') {
    std::string out;
    if (directive.plus && v >= 0) out.push_back('+');
    text_detail::AppendFloat(out, v);
    return out;
  }
  std::string format = "%";
  if (directive.plus) format += '+';
  if (directive.space) format += ' ';
  if (directive.sharp) format += '#';
  format += '.';
  // Width is left out of the printf format because Pad applies it; precision defaults to 6 for f
  // and e, so %+.2f of 3.14159 builds "%+.2f" and gives "+3.14".
  format += std::to_string(directive.precision >= 0 ? directive.precision : (verb == 'g' || verb == 'G') ? 17 : 6);
  format += verb;
  char buf[512];
  if (verb == 'g' || verb == 'G') {
    // %g with no precision skips printf and gives the same shortest digits as %v.
    if (directive.precision < 0) {  // shortest form, as %v
      std::string out;
      text_detail::AppendFloat(out, v);
      return out;
    }
  }
  int n = std::snprintf(buf, sizeof(buf), format.c_str(), v);
  // Output longer than the buffer is cut to 511 characters; a negative snprintf result gives an
  // empty text.
  return std::string(buf, static_cast<std::size_t>(n < 0 ? 0 : std::min<int>(n, sizeof(buf) - 1)));
}

std::string HexOf(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // Two digits per byte, high nibble first, so "AB" gives "4142".
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Writes the argument's type name and %v text, so %d of "text" gives %!d(string=text).
void BadVerb(std::string& out, char verb, const FormatArg& arg) {
  out += "%!";
  out += verb;
  out += '(';
  out += arg.type_name;
  out += '=';
  out += arg.text;
  out += ')';
}

// Formats one argument under one verb; false when the verb does not fit the argument.
bool FormatOne(std::string& out, char verb, const Directive& directive, const FormatArg& arg) {
  using K = FormatArg::Kind;
  bool integer = arg.kind == K::kSigned || arg.kind == K::kUnsigned;
  bool text = arg.kind == K::kText || arg.kind == K::kBytes;
  switch (verb) {
    case 'v':
      if (integer) {
        Pad(out, Integer(arg, 10, false, directive), directive, true);
      } else if (arg.kind == K::kFloat) {
        Pad(out, Float(arg.f, 'v', directive), directive, true);
      } else {
        // Every kind fits %v; integers and floats count as numeric for zero padding, and
        // everything else prints its text form.
        Pad(out, arg.text, directive, false);
      }
      return true;
    case 'd':
      if (!integer) return false;
      Pad(out, Integer(arg, 10, false, directive), directive, true);
      return true;
    case 'o':
    case 'b':
      if (!integer) return false;
      Pad(out, Integer(arg, verb == 'o' ? 8 : 2, false, directive), directive, true);
      return true;
    case 'x':
    case 'X':
      if (integer) {
        Pad(out, Integer(arg, 16, verb == 'X', directive), directive, true);
      } else if (text) {
        Pad(out, HexOf(arg.raw, verb == 'X'), directive, false);
      } else {
        return false;
      }
      return true;
    case 's': {
      if (integer || arg.kind == K::kFloat || arg.kind == K::kBool) return false;
      // Precision cuts the body to that many bytes, so %.2s of "abc" gives "ab".
      std::string body = text ? arg.raw : arg.text;
      if (directive.precision >= 0 && static_cast<int>(body.size()) > directive.precision)
        body.resize(directive.precision);
      Pad(out, body, directive, false);
      return true;
    }
    case 'q':
      if (arg.kind == K::kFloat || arg.kind == K::kBool) return false;
      // %q also accepts integers and other kinds, quoting their text form.
      Pad(out, Quote(text ? arg.raw : arg.text), directive, false);
      return true;
    case 't':
      if (arg.kind != K::kBool) return false;
      Pad(out, arg.text, directive, false);
      return true;
    case 'c':
      // A one-character text prints as itself; an integer is cut to a single char, so 65 gives
      // "A".
      if (arg.kind == K::kText && arg.raw.size() == 1) {
        Pad(out, arg.raw, directive, false);
        return true;
      }
      if (!integer) return false;
      Pad(out, std::string(1, static_cast<char>(arg.kind == K::kSigned ? arg.i : static_cast<std::int64_t>(arg.u))),
          directive, false);
      return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      if (arg.kind != K::kFloat) return false;
      // 'F' runs as 'f', so both give the same printf output.
      Pad(out, Float(arg.f, verb == 'F' ? 'f' : verb, directive), directive, true);
      return true;
    default: return false;
  }
}

int ReadNumber(std::string_view format, std::size_t& pos) {
  int n = 0;
  // Digits stop being read once the value reaches 100000, which keeps the result below a million
  // and within int.
  while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9' && n < 100000) {
    n = n * 10 + (format[pos] - '0');
    ++pos;
  }
  return n;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  std::size_t pos = 0;
  while (pos < format.size()) {
    std::size_t percent = format.find('%', pos);
    if (percent == std::string_view::npos) {
      out += format.substr(pos);
      break;
    }
    out += format.substr(pos, percent - pos);
    pos = percent + 1;
    if (pos >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive directive;
    for (bool flags = true; flags && pos < format.size();) {
      switch (format[pos]) {
        case '-':
          directive.minus = true;
          ++pos;
          break;
        case '+':
          directive.plus = true;
          ++pos;
          break;
        case '0':
          directive.zero = true;
          ++pos;
          break;
        case ' ':
          directive.space = true;
          ++pos;
          break;
        case '#':
          directive.sharp = true;
          ++pos;
          break;
        default: flags = false;
      }
    }
    // A width cannot start with 0, since the flag loop above already took any leading zeros.
    if (pos < format.size() && format[pos] >= '1' && format[pos] <= '9') directive.width = ReadNumber(format, pos);
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      // A '.' with no digits after it gives precision 0.
      directive.precision = ReadNumber(format, pos);
    }
    if (pos >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[pos++];
    // %% consumes no argument, even when flags or a width came before it.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // Arguments are taken strictly in order; a mismatched one is still consumed, so later verbs
    // keep their pairing.
    const FormatArg& arg = args[next++];
    if (!FormatOne(out, verb, directive, arg)) BadVerb(out, verb, arg);
  }
  // Arguments left over after the whole format is read are listed once at the end, as type=text
  // pairs separated by ", ".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t n = next; n < args.size(); ++n) {
      if (n > next) out += ", ";
      out += args[n].type_name;
      out += '=';
      out += args[n].text;
    }
    out += ')';
  }
  return out;
}

}  // namespace tyvo
