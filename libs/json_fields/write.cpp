#include "libs/json_fields/write.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tyvo::json {

namespace {

// The shortest digits that read back as `value`, placed in plain decimal form or followed by
// an exponent; never the exact binary value's digits (2^60 is 1152921504606847000).
void AppendFloat(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end.ptr - buf));  // "-1.25e+17"
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return;
  }
  out.append(digits, 0, whole);
  out += '.';
  out.append(digits, whole);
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
        if (value.empty()) {
          out_ += object ? "{}" : "[]";
          return;
        }
        out_ += object ? '{' : '[';
        bool first = true;
        for (auto item = value.begin(); item != value.end(); ++item) {
          Separate(first, level + 1);
          if (object) {
            out_ += Json(item.key()).dump(-1, ' ', false, on_bad_utf8_);
            out_ += indent_ < 0 ? ":" : ": ";
          }
          Append(item.value(), level + 1);
        }
        Close(level, object ? '}' : ']');
        return;
      }
      case Json::value_t::number_float: AppendFloat(out_, value.template get<double>()); return;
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
