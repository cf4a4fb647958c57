// Parsing JSON that comes from outside (request bodies, cloud answers, configuration documents)
// with a bound on how deeply it nests.
//
// nlohmann-json parses without recursion, but copying, comparing and writing a parsed value
// recurse once per level: a small body nested tens of thousands of levels deep would exhaust
// the stack there. No document of this system nests more than a handful of levels, so a
// document deeper than kMaxDepth is refused while it is parsed, before any value is built.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "libs/base/error.h"

namespace tyvo::json {

// Levels of objects and arrays a document may nest: [[1]] has two, a lone number none.
inline constexpr std::size_t kMaxDepth = 64;

struct ParseOptions {
  // Parse the first value of the text and ignore what follows it; otherwise anything but white
  // space after the value is an error, a NUL byte included.
  bool first_value_only = false;
  std::size_t max_depth = kMaxDepth;
};

// The parsed value, or an error: the parser's message for text that is not JSON ("parse error
// at byte <n>: ..." for a text holding a NUL byte),
// "JSON nested deeper than <max_depth> levels" for a document that nests too deeply.
// `Json` is nlohmann::json or nlohmann::ordered_json.
template <typename Json = nlohmann::json>
Result<Json> Parse(std::string_view text, ParseOptions options = {});

extern template Result<nlohmann::json> Parse(std::string_view text, ParseOptions options);
extern template Result<nlohmann::ordered_json> Parse(std::string_view text, ParseOptions options);

}  // namespace tyvo::json
