/*
 * Turns a nlohmann JSON value into text by walking it recursively: Writer brackets and separates
 * objects and arrays itself, sends floats through AppendFloat's shortest-digit formatting, and
 * hands every other value, and each object key, to the library's own dump. Text and StrictText
 * differ only in the UTF-8 handler passed to that dump: replace substitutes bad bytes, while
 * strict makes dump throw, and StrictText turns the throw into an Error. The explicit
 * instantiations at the end supply the two JSON types the header declares extern.
 */
#include "libs/json_fields/write.h"

#include <cmath>

#include "libs/base/float_digits.h"

namespace tyvo::json {

namespace {

// The shortest digits that read back as `value`, in plain decimal form from 1e-6 to below
// 1e21, else followed by an exponent; never the exact binary value's digits (2^60 is
// 1152921504606847000).
void AppendFloat(std::string& out, double value) {
  // NaN and both infinities become null before any digits are computed.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const FloatDigits digits = ShortestDigits(value);
  const double magnitude = std::fabs(value);
  // Zero is tested first so that 0 and -0 stay plain ("0", "-0") instead of falling below 1e-6.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    AppendWithExponent(out, digits, 1);
  } else {
    AppendPlain(out, digits);
  }
}

template <typename Json>
class Writer {
 public:
  Writer(std::string& out, int indent, typename Json::error_handler_t on_bad_utf8)
      : out_(out), indent_(indent), on_bad_utf8_(on_bad_utf8) {}

  void Append(const Json& value, int level) {
    switch (value.type()) {
      case Json::value_t::object:
      case Json::value_t::array: {
        const bool object = value.is_object();
        // Empty containers close on the same line even when indented, as the library's dump does.
        if (value.empty()) {
          out_ += object ? "{}" : "[]";
          return;
        }
        out_ += object ? '{' : '[';
        bool first = true;
        for (auto item = value.begin(); item != value.end(); ++item) {
          // Members sit one level deeper than their brackets, and Close puts the closing bracket
          // back at `level`.
          Separate(first, level + 1);
          if (object) {
            // Keys are escaped by dump with the same UTF-8 handler, so a bad key also fails in
            // StrictText.
            out_ += Json(item.key()).dump(-1, ' ', false, on_bad_utf8_);
            out_ += indent_ < 0 ? ":" : ": ";
          }
          Append(item.value(), level + 1);
        }
        Close(level, object ? '}' : ']');
        return;
      }
      case Json::value_t::number_float: AppendFloat(out_, value.template get<double>()); return;
      // Strings, integers, booleans and null are scalars, so the -1 indent of this dump never adds
      // line breaks.
      default: out_ += value.dump(-1, ' ', false, on_bad_utf8_); return;
    }
  }

 private:
  // Before a member or element: the comma after the previous one and, indented, its line.
  void Separate(bool& first, int level) {
    if (!first) out_ += ',';
    first = false;
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_ * level), ' ');
  }

  void Close(int level, char bracket) {
    if (indent_ >= 0) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(indent_ * level), ' ');
    }
    out_ += bracket;
  }

  std::string& out_;
  int indent_;
  typename Json::error_handler_t on_bad_utf8_;
};

}  // namespace

template <typename Json>
std::string Text(const Json& value, int indent) {
  std::string out;
  Writer<Json>(out, indent, Json::error_handler_t::replace).Append(value, 0);
  return out;
}

template <typename Json>
Result<std::string> StrictText(const Json& value, int indent) {
  std::string out;
  try {
    Writer<Json>(out, indent, Json::error_handler_t::strict).Append(value, 0);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return out;
}

template std::string Text(const nlohmann::json& value, int indent);
template std::string Text(const nlohmann::ordered_json& value, int indent);
template Result<std::string> StrictText(const nlohmann::json& value, int indent);
template Result<std::string> StrictText(const nlohmann::ordered_json& value, int indent);

}  // namespace tyvo::json
