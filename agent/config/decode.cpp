/*
 * Implements the non-template parts of decode.h: scalar decoders built on convert.h with looser
 * rules, list and table access, and case-insensitive key lookup. Each scalar decoder writes its
 * target only on success. Failures go through Unconvertible, which names the path, the value's
 * kind, its text when it has one, and the wanted type.
 */
#include "agent/config/decode.h"

#include <charconv>

#include "agent/config/convert.h"
#include "libs/base/text.h"

namespace tyvo::config::decode_detail {
namespace {

// Texts are quoted so blanks stay visible; arrays and tables show only their kind.
Error Unconvertible(const Value& from, const std::string& path, std::string_view want) {
  std::string shown;
  if (auto* text = from.If<std::string>()) {
    shown = " " + Quote(*text);
  } else if (auto plain = AsText(from)) {
    shown = " " + *plain;
  }
  return Error(Format("'%s': cannot decode %s%s as %s", path, from.KindName(), shown, want));
}

std::optional<double> ParseFloat(const std::string& text) {
  double number = 0;
  // The whole text must parse; from_chars accepts no leading blanks or "+".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

Error DecodeText(const Value& from, std::string& to, const std::string& path) {
  auto text = AsText(from);
  if (!text) return Unconvertible(from, path, "text");
  to = std::move(*text);
  return {};
}

Error DecodeBool(const Value& from, bool& to, const std::string& path) {
  std::optional<bool> flag = AsBool(from);
  // Unlike AsBool, any non-zero integer or float reads as true; AsBool gives nothing for numbers,
  // so these checks only add cases.
  if (auto* i = from.If<std::int64_t>()) flag = *i != 0;
  if (auto* f = from.If<double>()) flag = *f != 0;
  if (!flag) return Unconvertible(from, path, "boolean");
  to = *flag;
  return {};
}

Error DecodeInteger(const Value& from, std::int64_t min, std::int64_t max, std::int64_t& to, const std::string& path) {
  std::optional<std::int64_t> number = AsInt64(from);
  // A duration decodes as its nanosecond count, and the range check then rejects values beyond the
  // target type, e.g. 300 for an 8-bit field.
  if (auto* d = from.If<Duration>()) number = d->count();
  if (!number || *number < min || *number > max) {
    return Unconvertible(from, path, Format("integer in [%d, %d]", min, max));
  }
  to = *number;
  return {};
}

Error DecodeFloat(const Value& from, double& to, const std::string& path) {
  std::optional<double> number;
  if (auto* f = from.If<double>()) number = *f;
  if (auto* i = from.If<std::int64_t>()) number = static_cast<double>(*i);
  if (auto* b = from.If<bool>()) number = *b ? 1 : 0;
  // A text that is not a whole float leaves nothing and fails.
  if (auto* text = from.If<std::string>()) number = ParseFloat(*text);
  if (!number) return Unconvertible(from, path, "float");
  to = *number;
  return {};
}

Error DecodeDuration(const Value& from, Duration& to, const std::string& path) {
  auto d = AsDuration(from);
  if (!d) return Unconvertible(from, path, "duration");
  to = *d;
  return {};
}

Result<Value::Array> ListItems(const Value& from, const std::string& path) {
  if (auto* list = from.If<Value::Array>()) return *list;
  if (from.Is<Value::Table>()) return Unconvertible(from, path, "list");
  Value::Array items;
  if (auto* text = from.If<std::string>()) {
    std::string_view rest = *text;
    // "a,b" gives "a" and "b", "a," gives "a" and "", ",a" gives "" and "a", and "" gives no
    // items.
    while (!rest.empty()) {
      auto comma = rest.find(',');
      items.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      if (rest.empty()) items.emplace_back("");
    }
    return items;
  }
  // Any other scalar becomes a list of one.
  items.push_back(from);
  return items;
}

Result<const Value::Table*> TableOf(const Value& from, const std::string& path) {
  if (auto* table = from.If<Value::Table>()) return table;
  return Unconvertible(from, path, "table");
}

const Value* FindKey(const Value::Table& table, std::string_view name) {
  // Only the field name is lowercased, so a match ignores case only when the table's keys are
  // lower case.
  auto it = table.find(LowerCase(name));
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace tyvo::config::decode_detail
