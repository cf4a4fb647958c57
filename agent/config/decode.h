// Decoding a configuration value (usually a sub-tree of tables and arrays) into C++ records.
//
// Targets: Value itself, std::string, bool, integers, floats, Duration, std::optional, std::vector,
// std::map with text keys, and records that list their fields with a DecodeFields function in
// their own namespace, found by argument-dependent lookup:
//
//   struct Address {
//     std::int32_t endpoint_num = 0;
//     std::string address;
//     std::optional<DeviceConfig> device_config;
//   };
//   inline auto DecodeFields(Address& a) {
//     return std::tuple(Field("endpointNum", a.endpoint_num), Field("address", a.address),
//                       Field("deviceConfig", a.device_config));
//   }
//
// Field names match table keys without regard to case; keys that name no field are ignored and a
// field without a key keeps what it held. Scalars convert loosely: numbers, booleans and texts
// into each other (a text as a number with the integer rules of the typed variables), duration
// texts into durations, and a text into a list by splitting it at ",". A single value decodes
// into a list of one. Errors name the failing path: "'discovery.endpoints[1].deviceId': ...".
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "agent/config/value.h"
#include "libs/base/error.h"
#include "libs/base/field.h"

namespace tyvo::config {

// One field of a record: its key and the member it decodes into.
using tyvo::Field;

namespace decode_detail {

Error DecodeText(const Value& from, std::string& to, const std::string& path);
Error DecodeBool(const Value& from, bool& to, const std::string& path);
Error DecodeInteger(const Value& from, std::int64_t min, std::int64_t max, std::int64_t& to, const std::string& path);
Error DecodeFloat(const Value& from, double& to, const std::string& path);
Error DecodeDuration(const Value& from, Duration& to, const std::string& path);
// The items a list is decoded from: an array's items, the pieces of a text split at "," (none for
// the empty text) or a single value; a table is an error.
Result<Value::Array> ListItems(const Value& from, const std::string& path);
// The table a record or map is decoded from; anything else is an error.
Result<const Value::Table*> TableOf(const Value& from, const std::string& path);
const Value* FindKey(const Value::Table& table, std::string_view name);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsTextMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
concept Record = requires(T& record) {
  DecodeFields(record);
};

template <typename T>
Error DecodeField(const Value::Table& table, Field<T> field, const std::string& path);

}  // namespace decode_detail

// Decodes `from` into `to`; `path` names `from` in errors. On error `to` may be partly written.
template <typename T>
Error Decode(const Value& from, T& to, const std::string& path) {
  using namespace decode_detail;
  if constexpr (std::is_same_v<T, Value>) {
    to = from;
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return DecodeText(from, to, path);
  } else if constexpr (std::is_same_v<T, bool>) {
    return DecodeBool(from, to, path);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) < sizeof(std::int64_t) || std::is_signed_v<T>, "64-bit unsigned fields are not supported");
    std::int64_t wide = 0;
    Error error = DecodeInteger(from, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), wide, path);
    if (error.ok()) to = static_cast<T>(wide);
    return error;
  } else if constexpr (std::is_floating_point_v<T>) {
    double wide = 0;
    Error error = DecodeFloat(from, wide, path);
    if (error.ok()) to = static_cast<T>(wide);
    return error;
  } else if constexpr (std::is_same_v<T, Duration>) {
    return DecodeDuration(from, to, path);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type item = to.value_or(typename T::value_type{});
    Error error = Decode(from, item, path);
    if (error.ok()) to = std::move(item);
    return error;
  } else if constexpr (IsVector<T>::value) {
    auto items = ListItems(from, path);
    if (!items.ok()) return items.error();
    T list(items->size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      Error error = Decode((*items)[i], list[i], path + "[" + std::to_string(i) + "]");
      if (!error.ok()) return error;
    }
    to = std::move(list);
    return {};
  } else if constexpr (IsTextMap<T>::value) {
    auto table = TableOf(from, path);
    if (!table.ok()) return table.error();
    T map;
    for (const auto& [key, item] : **table) {
      Error error = Decode(item, map[key], path + "." + key);
      if (!error.ok()) return error;
    }
    to = std::move(map);
    return {};
  } else if constexpr (Record<T>) {
    auto table = TableOf(from, path);
    if (!table.ok()) return table.error();
    Error error;
    std::apply(
        [&](auto... fields) {
          // Stops at the first field that fails.
          ((error.ok() ? void(error = DecodeField(**table, fields, path)) : void()), ...);
        },
        DecodeFields(to));
    return error;
  } else {
    static_assert(sizeof(T) == 0, "no decoding for this type: give it a DecodeFields function");
  }
}

namespace decode_detail {

// A field the table does not hold is left as it is.
template <typename T>
Error DecodeField(const Value::Table& table, Field<T> field, const std::string& path) {
  const Value* item = FindKey(table, field.name);
  if (item == nullptr) return Error();
  return Decode(*item, field.target, path + "." + std::string(field.name));
}

}  // namespace decode_detail
}  // namespace tyvo::config
