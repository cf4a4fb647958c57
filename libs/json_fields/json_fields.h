// Reading JSON documents from the cloud into records whose fields are optional, and writing
// them back.
//
// A member that is absent or null leaves its field as it is; a present member sets it, even
// with 0, false or "". Member names are matched exactly; members that name no field are
// ignored. A member of the wrong type, or a number that does not fit its field, is an error
// naming its path ("clientsConfiguration.otaMaxDelay: expected a 32-bit integer, found 1e+99").
//
// A record takes part through its field table, the function DecodeFields in its own namespace
// (the same table the configuration file's decoder reads, agent/config/decode.h):
//   inline auto DecodeFields(AzureConfig& c) {
//     return std::tuple(Field{"iotHubName", c.IotHubName}, ...);
//   }
// Any field type with members `name` and `target` serves. Writing puts optional fields only
// when present and plain fields always. A record may instead declare its own Read and ToJson.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/base/error.h"
#include "libs/base/field.h"
#include "libs/base/text.h"

namespace tyvo::json {

// One entry of a field table: the member's JSON name and the field.
using tyvo::Field;

template <typename R>
concept Record = requires(R& record) {
  DecodeFields(record);
};

Error Read(const nlohmann::json& json, const std::string& path, std::string& out);
Error Read(const nlohmann::json& json, const std::string& path, bool& out);
Error Read(const nlohmann::json& json, const std::string& path, std::int32_t& out);
Error Read(const nlohmann::json& json, const std::string& path, std::int64_t& out);
// Any JSON number, whole or not.
Error Read(const nlohmann::json& json, const std::string& path, double& out);

// "<path>: expected an object, found <type>" unless `json` is an object.
Error RequireObject(const nlohmann::json& json, const std::string& path);

template <typename T>
Error Member(const nlohmann::json& object, const std::string& path, std::string_view key, std::optional<T>& field);
template <typename T>
Error Member(const nlohmann::json& object, const std::string& path, std::string_view key, T& field);

template <Record R>
Error Read(const nlohmann::json& json, const std::string& path, R& out);

template <typename T>
Error Read(const nlohmann::json& json, const std::string& path, std::vector<T>& out) {
  if (!json.is_array()) return Error(Format("%s: expected a list, found %s", path, json.type_name()));
  std::vector<T> items(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (Error error = Read(json[i], Format("%s[%d]", path, i), items[i]); !error.ok()) return error;
  }
  out = std::move(items);
  return {};
}

// A record through its field table, member by member, stopping at the first error (the record
// may then be partly filled).
template <Record R>
Error Read(const nlohmann::json& json, const std::string& path, R& out) {
  if (Error error = RequireObject(json, path); !error.ok()) return error;
  Error first;
  std::apply(
      [&](auto... fields) {
        ((first.ok() ? void(first = Member(json, path, fields.name, fields.target)) : void()), ...);
      },
      DecodeFields(out));
  return first;
}

// The member `key` of `object` into `field`; absent and null leave `field` as it is.
template <typename T>
Error Member(const nlohmann::json& object, const std::string& path, std::string_view key, std::optional<T>& field) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return {};
  T value{};
  std::string member_path = path.empty() ? std::string(key) : Format("%s.%s", path, key);
  if (Error error = Read(*it, member_path, value); !error.ok()) return error;
  field = std::move(value);
  return {};
}

template <typename T>
Error Member(const nlohmann::json& object, const std::string& path, std::string_view key, T& field) {
  std::optional<T> read;
  if (Error error = Member(object, path, key, read); !error.ok()) return error;
  if (read) field = std::move(*read);
  return {};
}

// Writing.
inline nlohmann::ordered_json ToJson(const std::string& v) { return v; }
inline nlohmann::ordered_json ToJson(bool v) { return v; }
inline nlohmann::ordered_json ToJson(std::int32_t v) { return v; }
inline nlohmann::ordered_json ToJson(std::int64_t v) { return v; }
template <typename T>
nlohmann::ordered_json ToJson(const std::vector<T>& items);
template <Record R>
nlohmann::ordered_json ToJson(const R& record);

template <typename T>
void Put(nlohmann::ordered_json& object, std::string_view key, const std::optional<T>& field) {
  if (field) object[std::string(key)] = ToJson(*field);
}
template <typename T>
void Put(nlohmann::ordered_json& object, std::string_view key, const T& field) {
  object[std::string(key)] = ToJson(field);
}

template <typename T>
nlohmann::ordered_json ToJson(const std::vector<T>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const T& item : items) list.push_back(ToJson(item));
  return list;
}

template <Record R>
nlohmann::ordered_json ToJson(const R& record) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // The field table takes a mutable record; it is only read here.
  std::apply([&](auto... fields) { (Put(object, fields.name, std::as_const(fields.target)), ...); },
             DecodeFields(const_cast<R&>(record)));
  return object;
}

}  // namespace tyvo::json
