// Value: one configuration value as the store holds it.
//
// A value comes from the TOML file (text, integer, float, boolean, array, table; dates and times
// are kept as their TOML text) or from code, as a default or an override, where it may also be a
// duration. Table keys are kept in lower case so that lookups ignore letter case.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/base/duration.h"

namespace tyvo::config {

using tyvo::Duration;

struct Value {
  using Array = std::vector<Value>;
  using Table = std::map<std::string, Value, std::less<>>;
  using Data = std::variant<std::string, bool, std::int64_t, double, Duration, Array, Table>;

  Data data;

  Value() : data(Table{}) {}  // an empty table
  Value(std::string text) : data(std::move(text)) {}
  Value(std::string_view text) : data(std::string(text)) {}
  Value(const char* text) : data(std::string(text)) {}
  Value(bool b) : data(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T number)
      : data(static_cast<std::int64_t>(number)) {}
  template <std::floating_point T>
  Value(T number) : data(static_cast<double>(number)) {}
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d) : data(std::chrono::duration_cast<Duration>(d)) {}
  Value(Array list) : data(std::move(list)) {}
  Value(Table table) : data(std::move(table)) {}
  // A list of plain values, such as a list of texts.
  template <typename T>
  requires(!std::same_as<T, Value> && std::constructible_from<Value, const T&>) Value(const std::vector<T>& list)
      : data(Array(list.begin(), list.end())) {}

  template <typename T>
  const T* If() const {
    return std::get_if<T>(&data);
  }
  template <typename T>
  bool Is() const {
    return std::holds_alternative<T>(data);
  }

  // The kind of value in words, for error texts: "text", "integer", "table", ...
  std::string_view KindName() const;

  friend bool operator==(const Value&, const Value&) = default;
};

// The value with every table key in lower case, at every depth.
Value WithLowerCaseKeys(Value value);

// ASCII lower case; configuration keys are ASCII.
std::string LowerCase(std::string_view text);

}  // namespace tyvo::config
