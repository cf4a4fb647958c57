/*
 * Holds the out-of-line parts of Value: naming the held kind for error texts, and lower-casing
 * table keys either in one text or through a whole value tree.
 */
#include "agent/config/value.h"

namespace tyvo::config {

std::string_view Value::KindName() const {
  struct Name {
    std::string_view operator()(const std::string&) const { return "text"; }
    std::string_view operator()(bool) const { return "boolean"; }
    std::string_view operator()(std::int64_t) const { return "integer"; }
    std::string_view operator()(double) const { return "float"; }
    std::string_view operator()(Duration) const { return "duration"; }
    std::string_view operator()(const Array&) const { return "array"; }
    std::string_view operator()(const Table&) const { return "table"; }
  };
  return std::visit(Name{}, data);
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII A to Z change; other bytes, including those of UTF-8 characters, pass through
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Value WithLowerCaseKeys(Value value) {
  if (auto* list = std::get_if<Value::Array>(&value.data)) {
    for (Value& item : *list) item = WithLowerCaseKeys(std::move(item));
  } else if (auto* table = std::get_if<Value::Table>(&value.data)) {
    Value::Table lowered;
    // When keys collide once lowered, the later key in byte order wins: Port sorts before port, so
    // port's value replaces Port's.
    for (auto& [key, item] : *table) lowered.insert_or_assign(LowerCase(key), WithLowerCaseKeys(std::move(item)));
    *table = std::move(lowered);
  }
  return value;
}

}  // namespace tyvo::config
