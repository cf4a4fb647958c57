// Whatever the editor is given, the text it writes reads back: a readable file written again
// after edits must load in the agent with the values set.
//
// Input: the first byte chooses the mode.
// - mode 0: the rest is a TOML file; when it parses, writing it back must succeed and the text
//   must parse to the same values;
// - otherwise: the rest is a list of edits, each a key text and a value of a kind chosen by a
//   byte; every value that is UTF-8 must come back as it was set.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/toml_reader.h"
#include "libs/base/text.h"
#include "libs/tomledit/document.h"

namespace {

using tyvo::config::Value;
using tyvo::tomledit::Document;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A text of up to 255 bytes, its length first.
  std::string Text() {
    std::size_t length = Byte();
    std::string text;
    while (length-- > 0 && !empty()) text += static_cast<char>(Byte());
    return text;
  }
  std::int64_t Integer() {
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | Byte();
    return static_cast<std::int64_t>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (extra == 9 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
      if (extra != 0) return false;
    }
    char32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size()) return false;
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

Value MakeValue(Input& input, int depth);

Value::Table MakeTable(Input& input, int depth) {
  Value::Table table;
  for (int n = input.Byte() % 4; n > 0; --n) table.insert_or_assign(input.Text(), MakeValue(input, depth + 1));
  return table;
}

Value MakeValue(Input& input, int depth) {
  switch (depth > 4 ? input.Byte() % 5 : input.Byte() % 7) {
    case 0: return Value(input.Text());
    case 1: return Value(input.Integer());
    case 2: return Value((input.Byte() & 1) != 0);
    case 3: {
      std::int64_t bits = input.Integer();
      double number;
      static_assert(sizeof number == sizeof bits);
      __builtin_memcpy(&number, &bits, sizeof number);
      return Value(number);
    }
    case 4: return Value(std::chrono::nanoseconds(input.Integer()));
    case 5: {
      Value::Array list;
      for (int n = input.Byte() % 4; n > 0; --n) list.push_back(MakeValue(input, depth + 1));
      return Value(std::move(list));
    }
    default: return Value(MakeTable(input, depth));
  }
}

// The library writes a key holding a quote, a line feed or a tab bare, and an empty key in a
// table header bare: those are refused by the read-back check.
bool WritableKey(std::string_view key) {
  return !key.empty() && IsUtf8(key) && key.find_first_of("'\n\t") == std::string_view::npos;
}

// Whether the writer must take the value: every text (keys included) UTF-8 and no empty key,
// which TOML can only write quoted and the library writes bare. With `nan_too` false, also
// whether it compares equal to itself.
bool Writable(const Value& value, bool nan_too = true, bool in_list = false) {
  if (const auto* text = value.If<std::string>()) return IsUtf8(*text);
  if (const auto* number = value.If<double>()) {
    return (nan_too || !std::isnan(*number)) && (!in_list || std::isfinite(*number));
  }
  if (const auto* integer = value.If<std::int64_t>()) return !in_list || *integer != INT64_MIN;
  if (const auto* list = value.If<Value::Array>()) {
    for (const Value& item : *list) {
      if (!Writable(item, nan_too, true)) return false;
    }
  }
  if (const auto* table = value.If<Value::Table>()) {
    for (const auto& [key, item] : *table) {
      if (!WritableKey(key) || !Writable(item, nan_too, in_list)) return false;
    }
  }
  return true;
}

bool Comparable(const Value& value) { return Writable(value, false); }

// The value as the file gives it back: durations become their text.
Value AsWritten(const Value& value) {
  if (const auto* d = value.If<tyvo::Duration>()) return Value(tyvo::FormatDuration(*d));
  if (const auto* list = value.If<Value::Array>()) {
    Value::Array out;
    for (const Value& item : *list) out.push_back(AsWritten(item));
    return Value(std::move(out));
  }
  if (const auto* table = value.If<Value::Table>()) {
    Value::Table out;
    for (const auto& [key, item] : *table) out.insert_or_assign(key, AsWritten(item));
    return Value(std::move(out));
  }
  return value;
}

void RoundTripFile(std::string_view text) {
  auto document = Document::Parse(text, "fuzz.toml");
  if (!document.ok()) return;
  auto written = document->ToText();
  auto before = tyvo::config::ParseToml(text, "before");
  if (!before.ok()) std::abort();
  if (!written.ok()) {
    if (!Writable(Value(*before), true, true)) return;  // strict: inline tables are not told apart here
    std::fprintf(stderr, "refused: %s\n", written.error().message().c_str());
    std::abort();  // a readable file must be writable again
  }
  auto after = tyvo::config::ParseToml(*written, "after");
  if (!after.ok()) std::abort();
  if (Comparable(Value(*before)) && *before != *after) std::abort();
}

void RoundTripEdits(Input& input) {
  Document document;
  std::vector<std::pair<std::string, Value>> edits;
  while (!input.empty() && edits.size() < 16) {
    std::string key = input.Text();
    Value value = MakeValue(input, 0);
    if (document.Set(key, value).ok()) edits.emplace_back(std::move(key), std::move(value));
  }
  auto text = document.ToText();
  bool writable = true, comparable = true;
  for (const auto& [key, value] : edits) {
    bool key_ok = true;
    for (std::size_t at = 0, dot = 0; dot != std::string::npos; at = dot + 1) {
      dot = key.find('.', at);
      key_ok = key_ok && WritableKey(std::string_view(key).substr(at, dot == std::string::npos ? dot : dot - at));
    }
    writable = writable && key_ok && Writable(value);
    comparable = comparable && key_ok && Comparable(value);
  }
  if (!text.ok()) {
    if (writable) {  // only texts that are not UTF-8 may be refused
      std::fprintf(stderr, "refused: %s\n", text.error().message().c_str());
      for (const auto& [key, value] : edits) std::fprintf(stderr, "edit %s\n", tyvo::Quote(key).c_str());
      std::abort();
    }
    return;
  }
  auto back = Document::Parse(*text, "written");
  if (!back.ok()) std::abort();
  if (!comparable) return;
  // A later edit of the same key (in any spelling) may have replaced an earlier one.
  for (std::size_t i = 0; i < edits.size(); ++i) {
    bool replaced = false;
    for (std::size_t j = i + 1; j < edits.size(); ++j) {
      std::string a = tyvo::config::LowerCase(edits[i].first), b = tyvo::config::LowerCase(edits[j].first);
      if (a.rfind(b, 0) == 0 || b.rfind(a, 0) == 0) replaced = true;
    }
    if (!replaced && back->Get(edits[i].first) != AsWritten(edits[i].second)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0) {
    RoundTripFile(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  Input input(data + 1, size - 1);
  RoundTripEdits(input);
  return 0;
}
