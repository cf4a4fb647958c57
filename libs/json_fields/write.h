// Writing JSON: the one text form of every JSON document this system writes (bus records,
// MQTT events, HTTP bodies, stored records, the diagnostic variables).
//
// Keys in the value's order, no spaces unless indented, texts as nlohmann-json escapes them.
// A number that is a float is written in its shortest form that reads back the same: plain
// decimal from 1e-6 up to 1e21, without a fraction when it is whole ("3600", "0", "0.000015",
// "1000000000000000000"), and in exponent form outside that range, with at least one digit of
// exponent and no padding zero ("1e+21", "1e-7"). The library's own dump writes "0.0", "1e+18"
// and "1e-07" instead. JSON has no NaN or infinities; they are written as null, so a writer
// that must not send null checks its values first.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "libs/base/error.h"

namespace tyvo::json {

// `indent` below 0 writes one compact line; 0 or more puts every member and element on a line
// of its own, indented that many spaces per level, with ": " between key and value.
// `Json` is nlohmann::json or nlohmann::ordered_json.

// Texts that are not valid UTF-8 are written with U+FFFD in place of their bad bytes. Never fails.
template <typename Json>
std::string Text(const Json& value, int indent = -1);

// A text that is not valid UTF-8 is an error (the library's message) instead.
template <typename Json>
Result<std::string> StrictText(const Json& value, int indent = -1);

extern template std::string Text(const nlohmann::json& value, int indent);
extern template std::string Text(const nlohmann::ordered_json& value, int indent);
extern template Result<std::string> StrictText(const nlohmann::json& value, int indent);
extern template Result<std::string> StrictText(const nlohmann::ordered_json& value, int indent);

}  // namespace tyvo::json
