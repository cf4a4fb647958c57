/*
 * Edits a TOML document held as a toml++ table. Text is parsed only after the agent's own reader
 * accepts it. Values are set and read by dotted key, with each part matched first exactly and then
 * ignoring ASCII case, so edits reuse an existing key's spelling. Values become TOML nodes
 * recursively through Convert, MakeTable and MakeArray, and come back through FromNode. ToText
 * refuses numbers the library cannot size inside lists or inline tables, then requires its output
 * to pass the agent's reader and to serialise again byte for byte; only then does WriteFile
 * replace the file.
 */
#include "libs/tomledit/document.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <type_traits>
#include <vector>

#include "agent/config/toml_document.h"
#include "agent/config/toml_reader.h"
#include "libs/base/replace_file.h"
#include "libs/base/text.h"

namespace tyvo::tomledit {

// Document reaches this through tree_, a unique pointer; the copy constructor and copy assignment
// clone the whole table rather than share it.
struct Document::Tree {
  toml::table table;
};

namespace {

// toml++ 3.3's default output writes a text holding ''' and a line feed as a multi-line literal
// it cannot read back; basic strings with escapes always read back.
constexpr toml::format_flags kWriteFlags = toml::format_flags::allow_unicode_strings;

// "a.b" gives {"a", "b"}. An empty part, as in "", ".a", "a..b" or "a.", is an error. The views
// point into the caller's text and live only as long as it does.
Result<std::vector<std::string_view>> SplitKey(std::string_view dotted_key) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t dot = dotted_key.find('.');
    std::string_view part = dotted_key.substr(0, dot);
    if (part.empty()) return Error(Format("invalid key %q: empty part", dotted_key));
    parts.push_back(part);
    if (dot == std::string_view::npos) return parts;
    dotted_key.remove_prefix(dot + 1);
  }
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only; every other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The entry of `table` named `key`: the same spelling first, else any spelling.
template <typename Table>
auto FindKey(Table& table, std::string_view key) -> decltype(table.begin()) {
  // An exact spelling wins over an earlier entry that differs only in case.
  if (auto exact = table.find(key); exact != table.end()) return exact;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (SameIgnoringCase(it->first.str(), key)) return it;
  }
  return table.end();
}

// Stores `value` in a container through `put`, converted to its TOML form.
template <typename Put>
void Convert(const Value& value, Put&& put);

toml::table MakeTable(const Value::Table& map) {
  toml::table table;
  for (const auto& entry : map) {
    const std::string& key = entry.first;
    // insert_or_assign lets a later entry with the same key replace an earlier one rather than
    // fail.
    Convert(entry.second,
            [&table, &key](auto&& node) { table.insert_or_assign(key, std::forward<decltype(node)>(node)); });
  }
  return table;
}

toml::array MakeArray(const Value::Array& list) {
  toml::array array;
  for (const Value& value : list) {
    Convert(value, [&array](auto&& node) { array.push_back(std::forward<decltype(node)>(node)); });
  }
  return array;
}

template <typename Put>
void Convert(const Value& value, Put&& put) {
  std::visit(
      [&put](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, Value::Table>) {
          put(MakeTable(data));
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          put(MakeArray(data));
        } else if constexpr (std::is_same_v<T, Duration>) {
          // A Duration is stored as its text from FormatDuration. Every other alternative goes
          // into the node unchanged.
          put(FormatDuration(data));
        } else {
          put(data);
        }
      },
      value.data);
}

Value FromNode(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Value::Table out;
    for (const auto& [key, item] : *table) out.insert_or_assign(std::string(key.str()), FromNode(item));
    return Value(std::move(out));
  }
  if (const auto* array = node.as_array()) {
    Value::Array out;
    for (const auto& item : *array) out.push_back(FromNode(item));
    return Value(std::move(out));
  }
  if (const auto* text = node.as_string()) return Value(text->get());
  if (const auto* integer = node.as_integer()) return Value(integer->get());
  if (const auto* number = node.as_floating_point()) return Value(number->get());
  if (const auto* flag = node.as_boolean()) return Value(flag->get());
  // Any other node, such as a date, time or date-time, comes back as the library's printed text
  // rather than its original type.
  std::ostringstream text;  // dates and times, as the agent's reader gives them
  node.visit([&text](const auto& value) { text << value; });
  return Value(text.str());
}

// The library sizes arrays and inline tables by the logarithm of each number, which is undefined
// for an infinite or NaN float and for the smallest integer; such a number there is refused.
bool SizedNumberFits(const toml::node& node, bool sized) {
  // A bare float or integer is a problem only when `sized` says it sits in an array or inline
  // table.
  if (const auto* number = node.as_floating_point()) return !sized || std::isfinite(number->get());
  if (const auto* integer = node.as_integer()) return !sized || integer->get() != INT64_MIN;
  if (const auto* array = node.as_array()) {
    // Array elements are always sized, whatever contains the array.
    for (const auto& item : *array) {
      if (!SizedNumberFits(item, true)) return false;
    }
  }
  if (const auto* table = node.as_table()) {
    for (const auto& [key, item] : *table) {
      // Members of a standard table are sized only if the table is inline or sits inside a sized
      // container.
      if (!SizedNumberFits(item, sized || table->is_inline())) return false;
    }
  }
  return true;
}

std::string Serialise(const toml::table& table) {
  std::ostringstream out;
  out << toml::toml_formatter(table, kWriteFlags);
  std::string text = out.str();
  // Guarantees a final line feed; an empty table yields empty text.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

}  // namespace

Document::Document() : tree_(std::make_unique<Tree>()) {}
Document::~Document() = default;
Document::Document(const Document& other) : tree_(std::make_unique<Tree>(*other.tree_)) {}
Document& Document::operator=(const Document& other) {
  if (this != &other) tree_ = std::make_unique<Tree>(*other.tree_);
  return *this;
}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::Parse(std::string_view text, std::string_view source) {
  // The agent's reader first: it also refuses what the agent cannot load (too deep nesting).
  if (auto checked = config::ParseToml(text, source); !checked.ok()) return checked.error();
  Document document;
  try {
    // This second parse with toml++ builds the tree that edits work on. Its error names the start
    // of the fault, e.g. "cfg.toml:3:7: ...".
    document.tree_->table = toml::parse(text, source);
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    return Error(Format("%s:%d:%d: %s", source, where.line, where.column, error.description()));
  }
  return document;
}

Result<Document> Document::ReadFile(const std::string& path) {
  Result<std::string> text = ReadFileBytes(path);
  if (!text.ok()) return text.error();
  return Parse(*text, path);
}

Error Document::Set(std::string_view dotted_key, const Value& value) {
  auto parts = SplitKey(dotted_key);
  if (!parts.ok()) return parts.error();
  toml::table* table = &tree_->table;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    std::string_view part = (*parts)[i];
    auto it = FindKey(*table, part);
    // A missing intermediate part is created as an empty table. An existing non-table part stops
    // the edit, and the error names it in its stored spelling.
    if (it == table->end()) it = table->insert(part, toml::table{}).first;
    table = it->second.as_table();
    if (table == nullptr) return Error(Format("key %s is not a table", it->first.str()));
  }
  auto it = FindKey(*table, parts->back());
  // An existing key keeps its spelling.
  std::string key(it == table->end() ? parts->back() : it->first.str());
  // Replaces whatever value the last part held, of any type, tables included.
  Convert(value, [table, &key](auto&& node) { table->insert_or_assign(key, std::forward<decltype(node)>(node)); });
  return Error();
}

std::optional<Value> Document::Get(std::string_view dotted_key) const {
  auto parts = SplitKey(dotted_key);
  // A malformed key reads as absent rather than as an error.
  if (!parts.ok()) return std::nullopt;
  const toml::node* node = &tree_->table;
  for (std::string_view part : *parts) {
    const toml::table* table = node->as_table();
    // A path that runs through a non-table value finds nothing.
    if (table == nullptr) return std::nullopt;
    auto it = FindKey(*table, part);
    if (it == table->end()) return std::nullopt;
    node = &it->second;
  }
  return FromNode(*node);
}

Result<std::string> Document::ToText() const {
  // Checked before serialising, so the library never has to size such a number.
  if (!SizedNumberFits(tree_->table, false)) {
    return Error("the TOML text cannot hold an infinite or NaN float or the smallest integer in a list");
  }
  std::string text = Serialise(tree_->table);
  // The text must load in the agent and mean the same document: written again after reading,
  // it must come out byte for byte the same.
  if (auto checked = config::ParseToml(text, "written TOML"); !checked.ok()) {
    return Error(Format("the TOML text does not read back: %s", checked.error()));
  }
  try {
    // Parsing the output and serialising it again must give identical bytes; any difference means
    // the text would not round-trip to the same document.
    if (Serialise(toml::parse(text)) != text) return Error("the TOML text does not read back the same");
  } catch (const toml::parse_error& error) {
    return Error(Format("the TOML text does not read back: %s", error.description()));
  }
  return text;
}

Error WriteFile(const Document& document, const std::string& path, mode_t mode) {
  Result<std::string> text = document.ToText();
  if (!text.ok()) return text.error();
  // Only text that passed every check in ToText reaches the file.
  return ReplaceFileDurably(path, *text, mode);
}

}  // namespace tyvo::tomledit
