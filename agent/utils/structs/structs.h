// Record-to-map conversion over field tables.
//
// A record makes its fields known with a StructFields function in its own namespace (found by
// argument-dependent lookup). Each entry gives the field's declared name, its tag under the
// "structs" key (the map key, then options, comma-separated) and the member:
//
//   inline auto StructFields(Reading& r) {
//     using structs::Def;
//     return std::tuple(Def{"SensorNum", "sensorNum", r.SensorNum},
//                       Def{"Unit", "unit,omitempty", r.Unit});
//   }
//
// A record that only has the DecodeFields table of the configuration decoder (decode.h) is taken
// with each key as its declared name and its tag, without options.
//
// Map turns a record into a table of configuration values, following nested records, lists of
// records and optional values: a present optional value is stored as the value it holds, so the
// TOML writer receives plain tables, lists, texts, numbers and booleans. Options: "omitempty"
// (leave the field out when it is its type's zero value: absent, 0, false, empty), "string"
// (the text of the value's String()), "flatten" (merge a nested record's entries into the outer
// table), "omitnested" (take the value as it is instead of converting a nested record; a record
// has no configuration value of its own, so such a field holding records is left out of the
// table); a tag of exactly "-" leaves the field out.
//
// Besides Map, a Struct gives its fields (Fields, Names, Field, FieldOk), its field values
// (Values) and zero tests (IsZero, HasZero); a Field gives its name, tag, kind, value and
// zero test, can be set, and leads to the fields of a record it holds (Fields, FieldOk,
// NestedField). Configuration values have no null, so an
// absent optional value is left out also without "omitempty", and a nested record with no field
// to write becomes an empty table.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "agent/config/decode.h"
#include "agent/config/value.h"
#include "libs/base/error.h"

namespace tyvo::structs {

using config::Value;
using Map = Value::Table;

// One entry of a field table. Fields that are not exported take no part in the conversion; they
// can only be looked up. An embedded field is a record whose fields belong to the outer one.
template <typename T>
struct Def {
  Def(std::string_view declared_name, std::string_view structs_tag, T& field_member, bool is_exported = true,
      bool is_embedded = false)
      : name(declared_name), tag(structs_tag), member(field_member), exported(is_exported), embedded(is_embedded) {}
  std::string_view name;
  std::string_view tag;
  T& member;
  bool exported;
  bool embedded;
};
template <typename T>
Def(std::string_view, std::string_view, T&) -> Def<T>;
template <typename T>
Def(std::string_view, std::string_view, T&, bool) -> Def<T>;
template <typename T>
Def(std::string_view, std::string_view, T&, bool, bool) -> Def<T>;

// A record: a type with a field table. Anything else is no record, and New of it does not build.
template <typename T>
concept HasStructFields = std::is_class_v<T> && requires(T& record) {
  StructFields(record);
};
template <typename T>
concept Record = HasStructFields<T> ||(std::is_class_v<T>&& requires(T& record) { DecodeFields(record); });

// Value kinds, named as in the error texts.
enum class Kind {
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kString,
  kSlice,
  kMap,
  kStruct,
  kPtr
};
std::string_view KindName(Kind kind);

namespace detail {

// The decoder's own tests of a field's type.
using config::decode_detail::IsOptional;
using config::decode_detail::IsTextMap;
using config::decode_detail::IsVector;

// The field table of a record; the table functions take a mutable record.
template <Record T>
auto FieldsOf(const T& record) {
  T& mutable_record = const_cast<T&>(record);
  if constexpr (HasStructFields<T>) {
    return StructFields(mutable_record);
  } else {
    return std::apply(
        [](auto... fields) {
          return std::tuple(Def{fields.name, fields.name, fields.target}...);
        },
        DecodeFields(mutable_record));
  }
}

// A tag split into its name and its options.
struct ParsedTag {
  bool skip = false;  // "-"
  std::string_view name;
  bool omitempty = false;
  bool omitnested = false;
  bool string = false;
  bool flatten = false;
};
ParsedTag ParseTag(std::string_view tag);

template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_same_v<T, Duration>) {
    return Kind::kInt64;  // a count of nanoseconds
  } else if constexpr (std::is_integral_v<T>) {
    constexpr bool kSigned = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return kSigned ? Kind::kInt8 : Kind::kUint8;
    if constexpr (sizeof(T) == 2) return kSigned ? Kind::kInt16 : Kind::kUint16;
    if constexpr (sizeof(T) == 4) return kSigned ? Kind::kInt32 : Kind::kUint32;
    if constexpr (sizeof(T) == 8) return kSigned ? Kind::kInt64 : Kind::kUint64;
  } else if constexpr (std::is_same_v<T, float>) {
    return Kind::kFloat32;
  } else if constexpr (std::is_floating_point_v<T>) {
    return Kind::kFloat64;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, const char*>) {
    return Kind::kString;
  } else if constexpr (IsOptional<T>::value || std::is_pointer_v<T>) {
    return Kind::kPtr;
  } else if constexpr (IsVector<T>::value) {
    return Kind::kSlice;
  } else if constexpr (IsTextMap<T>::value) {
    return Kind::kMap;
  } else {
    return Kind::kStruct;
  }
}

// Whether the value equals its type's zero value; a record when every field is zero.
template <typename T>
bool IsZeroValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (Record<T>) {
    return std::apply([](const auto&... defs) { return (IsZeroValue(defs.member) && ...); }, FieldsOf(value));
  } else if constexpr (IsVector<T>::value || IsTextMap<T>::value || std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (std::equality_comparable<T>) {
    return value == T{};
  } else {
    return false;  // a value only known by its text
  }
}

template <Record T>
void FillMap(const T& record, Map& out);

// Whether the type is a record or holds records (through optional values, lists and maps).
template <typename T>
constexpr bool HoldsRecords() {
  if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return HoldsRecords<typename T::value_type>();
  } else if constexpr (IsTextMap<T>::value) {
    return HoldsRecords<typename T::mapped_type>();
  } else {
    return Record<T>;
  }
}

// Whether values of the type have a configuration form.
template <typename T>
constexpr bool HasValueForm() {
  if constexpr (IsOptional<T>::value || IsVector<T>::value) {
    return HasValueForm<typename T::value_type>();
  } else if constexpr (IsTextMap<T>::value) {
    return HasValueForm<typename T::mapped_type>();
  } else {
    return Record<T> || std::is_constructible_v<Value, const T&>;
  }
}

// Hands `put` the configuration value of a field's value, nested records and lists of records
// converted; an absent optional value gives nothing.
template <typename T, typename Put>
void Convert(const T& value, Put&& put) {
  if constexpr (IsOptional<T>::value) {
    if (value.has_value()) Convert(*value, put);
  } else {
    Value converted;
    if constexpr (Record<T>) {
      FillMap(value, std::get<Map>(converted.data));
    } else if constexpr (IsVector<T>::value) {
      static_assert(!IsOptional<typename T::value_type>::value, "a list of optional values has no configuration form");
      Value::Array& list = converted.data.template emplace<Value::Array>();
      list.reserve(value.size());
      for (const auto& item : value) Convert(item, [&list](Value& v) { list.push_back(std::move(v)); });
    } else if constexpr (IsTextMap<T>::value) {
      Map& map = std::get<Map>(converted.data);
      for (const auto& entry : value) {
        Convert(entry.second, [&map, &entry](Value& v) { map.insert_or_assign(entry.first, std::move(v)); });
      }
    } else {
      static_assert(std::is_constructible_v<Value, const T&>, "no configuration value for this field type");
      converted = Value(value);
    }
    put(converted);
  }
}

// The record a field holds, following one optional level; nothing when it holds none.
template <typename T>
const auto* SubRecord(const T& value) {
  if constexpr (IsOptional<T>::value) {
    if constexpr (Record<typename T::value_type>) {
      return value.has_value() ? &*value : nullptr;
    } else {
      return static_cast<const int*>(nullptr);
    }
  } else if constexpr (Record<T>) {
    return &value;
  } else {
    return static_cast<const int*>(nullptr);
  }
}

template <typename T>
void FillField(const Def<T>& def, Map& out) {
  if (!def.exported) return;
  ParsedTag tag = ParseTag(def.tag);
  if (tag.skip) return;
  if (tag.omitempty && IsZeroValue(def.member)) return;
  std::string key(tag.name.empty() ? def.name : tag.name);
  if (tag.string) {
    if constexpr (requires { def.member.String(); }) out.insert_or_assign(key, Value(def.member.String()));
    return;
  }
  static_assert(
      HasValueForm<T>() || requires { def.member.String(); },
      "a field without a configuration form needs a String() and the \"string\" option");
  if (tag.omitnested) {
    // Taken as it is: a value holding records has no configuration form without conversion.
    if constexpr (!HoldsRecords<T>() && HasValueForm<T>()) {
      Convert(def.member, [&out, &key](Value& value) { out.insert_or_assign(std::move(key), std::move(value)); });
    }
    return;
  }
  if constexpr (!std::is_same_v<decltype(SubRecord(def.member)), const int*>) {
    if (tag.flatten) {
      if (const auto* nested = SubRecord(def.member)) FillMap(*nested, out);
      return;
    }
  }
  if constexpr (HasValueForm<T>()) {
    Convert(def.member, [&out, &key](Value& value) { out.insert_or_assign(std::move(key), std::move(value)); });
  }
}

template <Record T>
void FillMap(const T& record, Map& out) {
  std::apply([&out](const auto&... defs) { (FillField(defs, out), ...); }, FieldsOf(record));
}

// The fields of the walk: exported, not tagged "-".
template <typename T>
bool Walked(const Def<T>& def, const ParsedTag& tag) {
  return def.exported && !tag.skip;
}

// IsZero (every field zero) or HasZero (any field zero) over the walk; a nested record without
// "omitnested" is tested the same way, any other value against its type's zero value.
template <Record T>
bool ZeroTest(const T& record, bool any);

template <typename T>
bool FieldZero(const Def<T>& def, bool any) {
  if constexpr (Record<T>) {
    if (!ParseTag(def.tag).omitnested) return ZeroTest(def.member, any);
  }
  return IsZeroValue(def.member);
}

template <Record T>
bool ZeroTest(const T& record, bool any) {
  // Looks for a zero field (HasZero) or a non-zero one (IsZero).
  auto sought = [any](const auto& def) { return Walked(def, ParseTag(def.tag)) && FieldZero(def, any) == any; };
  const bool found = std::apply([&](const auto&... defs) { return (sought(defs) || ...); }, FieldsOf(record));
  return any ? found : !found;
}

// Appends the field values of the walk (see Struct::Values).
template <Record T>
void AppendValues(const T& record, std::vector<std::any>& out);

template <typename T>
void AppendValue(const Def<T>& def, std::vector<std::any>& out) {
  const ParsedTag tag = ParseTag(def.tag);
  if (!Walked(def, tag)) return;
  if (tag.omitempty && IsZeroValue(def.member)) return;
  if (tag.string) {
    if constexpr (requires { def.member.String(); }) out.emplace_back(std::string(def.member.String()));
    return;
  }
  if (!tag.omitnested) {
    if constexpr (Record<T>) {
      AppendValues(def.member, out);
      return;
    } else if constexpr (IsOptional<T>::value) {
      if constexpr (Record<typename T::value_type>) {
        if (def.member.has_value()) {
          AppendValues(*def.member, out);
          return;
        }
      }
    }
  }
  out.emplace_back(def.member);
}

template <Record T>
void AppendValues(const T& record, std::vector<std::any>& out) {
  std::apply([&out](const auto&... defs) { (AppendValue(defs, out), ...); }, FieldsOf(record));
}

// The record type's name without its namespace ("EPStruct").
std::string TypeName(const std::type_info& type);

[[noreturn]] void Fatal(std::string_view what, std::string_view name);

}  // namespace detail

class Field;

namespace detail {
template <Record T>
std::vector<Field> FieldList(T& record, bool settable, std::string_view default_tag);
template <Record T>
std::optional<Field> FindField(T& record, bool settable, std::string_view name, std::string_view default_tag);
}  // namespace detail

// One field of a record, by its declared name.
class Field {
 public:
  std::string_view Name() const { return name_; }
  // The field's tag under `key`; only the "structs" key is known.
  std::string_view Tag(std::string_view key) const { return key == "structs" ? tag_ : std::string_view(); }
  bool IsExported() const { return exported_; }
  bool IsEmbedded() const { return embedded_; }
  structs::Kind Kind() const { return kind_; }
  // A copy of the field's current value, of the field's own type.
  std::any Value() const { return value_(target_); }
  // Whether the value equals its type's zero value (a present optional value is not zero).
  bool IsZero() const { return is_zero_(target_); }

  // The fields of the nested record the field holds (through a present optional value), as
  // Fields of Struct gives them; those tagged "-" are skipped only when this field came from a
  // lookup by name. A field that holds no record is a programming error that ends the program
  // with "not struct".
  std::vector<Field> Fields() const { return nested_fields_(target_, settable_, default_tag_); }
  // A field of the nested record by its declared name; Field ends the program with "field not
  // found" when there is none.
  std::optional<Field> FieldOk(std::string_view name) const { return nested_field_(target_, settable_, name); }
  Field NestedField(std::string_view name) const;

  // Assigns `value`. Fails with "field is not exported", "field is not settable" (the record was
  // given read only) or "wrong kind. got: %s want: %s".
  template <typename V>
  Error Set(const V& value) {
    if (Error refused = CheckSettable(detail::KindOf<V>()); !refused.ok()) return refused;
    if (std::type_index(typeid(V)) != type_) return Error("value is not assignable to the field's type");
    assign_(target_, &value);
    return {};
  }
  // Sets the zero value of the field's type.
  Error Zero();

 private:
  template <Record T>
  friend class Struct;
  template <Record T>
  friend std::vector<Field> detail::FieldList(T& record, bool settable, std::string_view default_tag);
  template <Record T>
  friend std::optional<Field> detail::FindField(T& record, bool settable, std::string_view name,
                                                std::string_view default_tag);

  // The record a field of type T holds, or null.
  template <typename T>
  static auto* Nested(void* target) {
    T& value = *static_cast<T*>(target);
    if constexpr (Record<T>) {
      return &value;
    } else if constexpr (detail::IsOptional<T>::value) {
      if constexpr (Record<typename T::value_type>) {
        return value.has_value() ? &*value : nullptr;
      } else {
        return static_cast<int*>(nullptr);
      }
    } else {
      return static_cast<int*>(nullptr);
    }
  }

  template <typename T>
  Field(const Def<T>& def, bool settable, std::string_view default_tag)
      : name_(def.name),
        tag_(def.tag),
        default_tag_(default_tag),
        exported_(def.exported),
        embedded_(def.embedded),
        settable_(settable),
        kind_(detail::KindOf<T>()),
        type_(typeid(T)),
        target_(&def.member),
        is_zero_([](const void* target) { return detail::IsZeroValue(*static_cast<const T*>(target)); }),
        value_([](const void* target) { return std::any(*static_cast<const T*>(target)); }),
        assign_([](void* target, const void* from) { *static_cast<T*>(target) = *static_cast<const T*>(from); }),
        zero_([](void* target) { *static_cast<T*>(target) = T{}; }),
        nested_fields_([](void* target, bool nested_settable, std::string_view tag_key) -> std::vector<Field> {
          auto* nested = Nested<T>(target);
          if constexpr (std::is_same_v<decltype(nested), int*>) {
            detail::Fatal("not struct", typeid(T).name());
          } else {
            if (nested == nullptr) detail::Fatal("not struct", "absent optional value");
            return detail::FieldList(*nested, nested_settable, tag_key);
          }
        }),
        nested_field_([](void* target, bool nested_settable, std::string_view name) -> std::optional<Field> {
          auto* nested = Nested<T>(target);
          if constexpr (std::is_same_v<decltype(nested), int*>) {
            detail::Fatal("not struct", typeid(T).name());
          } else {
            if (nested == nullptr) detail::Fatal("not struct", "absent optional value");
            return detail::FindField(*nested, nested_settable, name, "");
          }
        }) {}

  Error CheckSettable(structs::Kind given) const;

  std::string_view name_;
  std::string_view tag_;
  std::string_view default_tag_;  // the tag key for the nested record's fields; empty for none
  bool exported_;
  bool embedded_;
  bool settable_;
  structs::Kind kind_;
  std::type_index type_;
  void* target_;
  bool (*is_zero_)(const void*);
  std::any (*value_)(const void*);
  void (*assign_)(void*, const void*);
  void (*zero_)(void*);
  std::vector<Field> (*nested_fields_)(void*, bool, std::string_view);
  std::optional<Field> (*nested_field_)(void*, bool, std::string_view);
};

namespace detail {

// Every field, exported or not, in declaration order, except those tagged "-" under
// `default_tag` (no key: none skipped).
template <Record T>
std::vector<Field> FieldList(T& record, bool settable, std::string_view default_tag) {
  std::vector<Field> fields;
  std::apply(
      [&](const auto&... defs) {
        ((default_tag == "structs" && defs.tag == "-" ? void() : void(fields.push_back(Field(defs, settable, "")))),
         ...);
      },
      FieldsOf(record));
  return fields;
}

// The field of that declared name, exported or not, carrying `default_tag`.
template <Record T>
std::optional<Field> FindField(T& record, bool settable, std::string_view name, std::string_view default_tag) {
  std::optional<Field> found;
  std::apply(
      [&](const auto&... defs) {
        ((!found && defs.name == name ? void(found.emplace(Field(defs, settable, default_tag))) : void()), ...);
      },
      FieldsOf(record));
  return found;
}

}  // namespace detail

// A record seen through its field table. Built from a mutable record its fields can be set;
// from a read-only one they cannot.
template <Record T>
class Struct {
 public:
  explicit Struct(T& record) : record_(&record), settable_(true) {}
  explicit Struct(const T& record) : record_(const_cast<T*>(&record)), settable_(false) {}

  structs::Map Map() const {
    structs::Map out;
    detail::FillMap(*record_, out);
    return out;
  }
  void FillMap(structs::Map* out) const {
    if (out != nullptr) detail::FillMap(*record_, *out);
  }
  // The values of the exported fields not tagged "-", in order: "omitempty" leaves a zero value
  // out, "string" gives the value's text, and a nested record (also through a present optional
  // value) gives its own values one by one unless tagged "omitnested". Each is a copy of the
  // field's own type (std::string for "string").
  std::vector<std::any> Values() const {
    std::vector<std::any> out;
    detail::AppendValues(*record_, out);
    return out;
  }
  // True when every exported field not tagged "-" is zero (nested records tested the same way
  // unless tagged "omitnested"; a present optional value is not zero); "omitempty" plays no part.
  bool IsZero() const { return detail::ZeroTest(*record_, false); }
  // True when any of those fields is zero, tested as IsZero tests them.
  bool HasZero() const { return detail::ZeroTest(*record_, true); }

  // Every field, exported or not, in declaration order, except those tagged "-".
  std::vector<structs::Field> Fields() const { return detail::FieldList(*record_, settable_, "structs"); }
  // The declared names of the fields Fields gives.
  std::vector<std::string_view> Names() const {
    std::vector<std::string_view> names;
    for (const structs::Field& field : Fields()) names.push_back(field.Name());
    return names;
  }
  // The record type's name.
  std::string Name() const { return detail::TypeName(typeid(T)); }

  // The field of that declared name, exported or not.
  std::optional<structs::Field> FieldOk(std::string_view name) const {
    return detail::FindField(*record_, settable_, name, "structs");
  }
  // As FieldOk; a name the record does not have is a programming error that ends the program
  // with "field not found".
  structs::Field Field(std::string_view name) const {
    auto found = FieldOk(name);
    if (!found) detail::Fatal("field not found", name);
    return *found;
  }

 private:
  T* record_;
  bool settable_;
};

template <Record T>
Struct<T> New(T& record) {
  return Struct<T>(record);
}
template <Record T>
Struct<T> New(const T& record) {
  return Struct<T>(record);
}
template <Record T>
Struct<T> New(T* record) {
  return Struct<T>(*record);
}

namespace detail {
// New of the record, or of the record a pointer leads to.
template <typename T>
auto NewOf(const T& record) {
  if constexpr (std::is_pointer_v<T>) {
    return New(*record);
  } else {
    return New(record);
  }
}
}  // namespace detail

// The record (or the record a pointer leads to) as a table.
template <typename T>
Map ToMap(const T& record) {
  return detail::NewOf(record).Map();
}

// True for a record or a pointer to one.
template <typename T>
constexpr bool IsStruct(const T&) {
  return Record<std::remove_cv_t<std::remove_pointer_t<T>>>;
}

// The record's (or the pointed record's) field values and zero tests, as those of Struct.
template <typename T>
std::vector<std::any> Values(const T& record) {
  return detail::NewOf(record).Values();
}
template <typename T>
bool IsZero(const T& record) {
  return detail::NewOf(record).IsZero();
}
template <typename T>
bool HasZero(const T& record) {
  return detail::NewOf(record).HasZero();
}

}  // namespace tyvo::structs
