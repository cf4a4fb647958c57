// Record-to-map conversion over field tables.
//
// A record is a class with a StructFields table (field_table.h), which gives each field's
// declared name and its tag. A table made for another purpose, such as the configuration
// decoder's DecodeFields, names keys rather than the declared fields and does not make a record.
// An std::optional plays the part of a pointer: it holds a value or is absent.
//
// Map turns a record (or what a pointer or optional value leads to) into a map from keys to
// values of their own types, following nested records, lists and arrays of records and optional
// values: a present optional value is stored as the value it holds (one level), an absent one
// stays an absent value of its type. A nested record becomes a map, or stays the record itself
// when its map is empty. Options: "omitempty" (leave the field out when it is its type's zero
// value: absent, 0, false, empty), "string" (the text of the value's String(), also through a
// present optional value), "flatten" (merge the entries of a nested record or map into the outer
// map), "omitnested" (take the value as it is instead of converting a nested record); a tag of
// exactly "-" leaves the field out. ConfigTable turns such a map into configuration values for
// the store. New, Map, Values, IsZero and HasZero of a null pointer or an absent optional value
// end the program with "not struct", as it is a programming error.
//
// Besides Map, a Struct gives its fields (Fields, Names, Field, FieldOk), its field values
// (Values) and zero tests (IsZero, HasZero); a Field gives its name, tag, kind, value and
// zero test, can be set, and leads to the fields of a record it holds (Fields, FieldOk,
// NestedField).
#pragma once

#include <any>
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "agent/config/decode.h"
#include "agent/config/value.h"
#include "agent/utils/structs/field_table.h"
#include "libs/base/error.h"
#include "libs/base/text.h"

namespace tyvo::structs {

// A record: a class with a field table. Anything else is no record, and New of it does not build.
template <typename T>
concept Record = std::is_class_v<T> && requires(T& record) {
  StructFields(record);
};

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
  kArray,
  kMap,
  kStruct,
  kPtr
};
std::string_view KindName(Kind kind);

class Entry;
// What Map gives: keys to values of their own types.
using Mapping = std::map<std::string, Entry, std::less<>>;
// A list or array of records as Map gives it: one converted value per record.
using List = std::vector<Entry>;

// Takes one configuration value.
using PutValue = std::function<void(config::Value)>;

namespace detail {
template <typename T>
Error FormOf(const std::any& value, const PutValue& put);
}  // namespace detail

// One value of a Mapping, kept with its own type: an std::int32_t, a std::string, a nested
// Mapping, a List, a record, an absent std::optional, ...
class Entry {
 public:
  template <typename T>
  requires(!std::same_as<T, Entry>) Entry(T value) : value_(std::move(value)), form_(&detail::FormOf<T>) {}
  // A text literal is kept as a std::string.
  Entry(const char* text) : Entry(std::string(text)) {}

  const std::any& Any() const { return value_; }
  const std::type_info& Type() const { return value_.type(); }
  // The value when it is of type T, else null.
  template <typename T>
  const T* If() const {
    return std::any_cast<T>(&value_);
  }
  template <typename T>
  bool Is() const {
    return If<T>() != nullptr;
  }
  // Hands `put` the configuration value: maps and lists become tables and arrays, records their
  // maps' tables, present optional values the values they hold. An absent value has none (`put`
  // is not called) and is left out of the table or array that holds it. Fails for a value that
  // has no configuration form.
  Error ConfigValue(const PutValue& put) const { return form_(value_, put); }

 private:
  std::any value_;
  Error (*form_)(const std::any&, const PutValue&);
};

// The map as configuration values, absent values left out; fails on a value that has no
// configuration form, naming its key.
Result<config::Value::Table> ConfigTable(const Mapping& map);

namespace detail {

// The decoder's own tests of a field's type.
using config::decode_detail::IsOptional;
using config::decode_detail::IsTextMap;
using config::decode_detail::IsVector;

template <typename T>
struct IsArray : std::false_type {};
template <typename T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
// A list or an array: its items are converted alike.
template <typename T>
constexpr bool kIsSequence = IsVector<T>::value || IsArray<T>::value;

// The field table of a record; the table functions take a mutable record.
template <Record T>
auto FieldsOf(const T& record) {
  return StructFields(const_cast<T&>(record));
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

// The record type's name without its namespace ("EPStruct").
std::string TypeName(const std::type_info& type);

[[noreturn]] void Fatal(std::string_view what, std::string_view name);

template <typename T>
constexpr bool kIsText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*>;

template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_same_v<T, Duration>) {
    return Kind::kInt64;  // a count of nanoseconds
  } else if constexpr (std::is_enum_v<T>) {
    return KindOf<std::underlying_type_t<T>>();  // an enumeration is a number with names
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
  } else if constexpr (kIsText<T>) {
    return Kind::kString;
  } else if constexpr (IsOptional<T>::value || std::is_pointer_v<T>) {
    return Kind::kPtr;
  } else if constexpr (IsVector<T>::value) {
    return Kind::kSlice;
  } else if constexpr (IsArray<T>::value) {
    return Kind::kArray;
  } else if constexpr (IsTextMap<T>::value) {
    return Kind::kMap;
  } else {
    return Kind::kStruct;
  }
}

// A number, boolean or text of any of the types of its kind; Set assigns one to a field of
// another type of the same kind (a text literal to a std::string, a long long to a long).
using Scalar = std::variant<bool, std::int64_t, std::uint64_t, double, std::string_view>;
template <typename T>
constexpr bool kIsScalar = std::is_arithmetic_v<T> || std::is_same_v<T, Duration> || kIsText<T>;

template <typename T>
Scalar ScalarOf(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_same_v<T, Duration>) {
    return static_cast<std::int64_t>(value.count());
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_same_v<T, const char*>) {
    return value == nullptr ? std::string_view() : std::string_view(value);
  } else {
    return std::string_view(value);
  }
}

// Assigns a scalar of the field's kind to a field of type T; null for a type that takes none.
template <typename T>
constexpr auto ScalarAssigner() -> void (*)(void*, const Scalar&) {
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Duration> || std::is_same_v<T, std::string>) {
    return [](void* target, const Scalar& scalar) {
      std::visit(
          [target](const auto& given) {
            using Given = std::remove_cvref_t<decltype(given)>;
            if constexpr (std::is_same_v<T, std::string> == std::is_same_v<Given, std::string_view>) {
              if constexpr (std::is_same_v<T, Duration>) {
                *static_cast<T*>(target) = Duration(static_cast<Duration::rep>(given));
              } else {
                *static_cast<T*>(target) = static_cast<T>(given);
              }
            }
          },
          scalar);
    };
  } else {
    return nullptr;
  }
}

// Whether the value equals its type's zero value; a record or an array when every field or item
// is zero.
template <typename T>
bool IsZeroValue(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (Record<T>) {
    return std::apply([](const auto&... defs) { return (IsZeroValue(defs.member) && ...); }, FieldsOf(value));
  } else if constexpr (IsArray<T>::value) {
    for (const auto& item : value) {
      if (!IsZeroValue(item)) return false;
    }
    return true;
  } else if constexpr (IsVector<T>::value || IsTextMap<T>::value || std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (std::equality_comparable<T>) {
    return value == T{};
  } else {
    return false;  // a value only known by its text
  }
}

template <Record T>
void FillMap(const T& record, Mapping& out);

template <Record T>
Mapping MapOf(const T& record) {
  Mapping out;
  FillMap(record, out);
  return out;
}

// The type, or the type an optional value holds.
template <typename T>
struct Pointee {
  using type = T;
};
template <typename T>
struct Pointee<std::optional<T>> {
  using type = T;
};
template <typename T>
using PointeeOf = typename Pointee<T>::type;

template <typename T>
constexpr bool IsRecordList() {
  if constexpr (kIsSequence<T>) {
    return Record<PointeeOf<typename T::value_type>>;
  } else {
    return false;
  }
}

// A list, array or map whose values the nesting rule converts.
template <typename T>
constexpr bool kConvertsItems() {
  if constexpr (kIsSequence<T>) {
    return IsRecordList<T>();
  } else if constexpr (IsTextMap<T>::value) {
    using Item = PointeeOf<typename T::mapped_type>;
    return Record<Item> || IsRecordList<Item>();
  } else {
    return false;
  }
}

template <typename T>
Entry Nest(const T& value);

// The new value the nesting rule makes of a value: the map of a record whose map is not empty,
// and lists, arrays and maps of records with their items converted (a list for an array).
// Nothing where the rule keeps the value itself.
template <typename T>
std::optional<Entry> Converted(const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (!value.has_value()) return std::nullopt;
    return Converted(*value);
  } else if constexpr (Record<T>) {
    Mapping map = MapOf(value);
    if (map.empty()) return std::nullopt;
    return Entry(std::move(map));
  } else if constexpr (kConvertsItems<T>()) {
    if constexpr (kIsSequence<T>) {
      List list;
      list.reserve(value.size());
      for (const auto& item : value) list.push_back(Nest(item));
      return Entry(std::move(list));
    } else {
      Mapping map;
      for (const auto& [key, item] : value) map.insert_or_assign(key, Nest(item));
      return Entry(std::move(map));
    }
  } else {
    return std::nullopt;
  }
}

// A value as the nesting rule gives it.
template <typename T>
Entry Nest(const T& value) {
  std::optional<Entry> converted = Converted(value);
  return converted ? std::move(*converted) : Entry(value);
}

// A field's value as the map holds it when no new value was made: a present optional value
// gives the value it holds (one level), an absent one stays as it is.
template <typename T>
Entry Deref(const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (value.has_value()) return Entry(*value);
  }
  return Entry(value);
}

// Copies the converted entries of a nested record or map into `out`; false when the value (after
// one optional level) is neither.
template <typename T>
bool Flatten(const T& value, Mapping& out) {
  if constexpr (IsOptional<T>::value) {
    return value.has_value() && Flatten(*value, out);
  } else if constexpr (Record<T>) {
    for (auto& [key, entry] : MapOf(value)) out.insert_or_assign(key, std::move(entry));
    return true;
  } else if constexpr (IsTextMap<T>::value) {
    for (const auto& [key, item] : value) {
      if constexpr (kConvertsItems<T>()) {
        out.insert_or_assign(key, Nest(item));
      } else {
        out.insert_or_assign(key, Entry(item));
      }
    }
    return true;
  } else {
    return false;
  }
}

// The text of the value's String(), also of one a present optional value holds; nothing for a
// value without one.
template <typename T>
std::optional<std::string> TextForm([[maybe_unused]] const T& value) {
  if constexpr (requires { value.String(); }) {
    return std::string(value.String());
  } else if constexpr (IsOptional<T>::value) {
    if constexpr (requires { value->String(); }) {
      if (value.has_value()) return std::string(value->String());
    }
  }
  return std::nullopt;
}

template <typename T>
void FillField(const Def<T>& def, Mapping& out) {
  if (!def.exported) return;
  const ParsedTag tag = ParseTag(def.tag);
  if (tag.skip) return;
  if (tag.omitempty && IsZeroValue(def.member)) return;
  std::string key(tag.name.empty() ? def.name : tag.name);
  if (tag.string) {
    if (std::optional<std::string> text = TextForm(def.member)) out.insert_or_assign(std::move(key), std::move(*text));
    return;
  }
  if (tag.omitnested) {
    out.insert_or_assign(std::move(key), Deref(def.member));
    return;
  }
  if (tag.flatten && Flatten(def.member, out)) return;
  std::optional<Entry> converted = Converted(def.member);
  out.insert_or_assign(std::move(key), converted ? std::move(*converted) : Deref(def.member));
}

template <Record T>
void FillMap(const T& record, Mapping& out) {
  std::apply([&out](const auto&... defs) { (FillField(defs, out), ...); }, FieldsOf(record));
}

// Hands `put` the configuration form of a value (see Entry::ConfigValue); nothing for an absent
// value.
template <typename T>
Error PutConfigForm(const T& value, const PutValue& put) {
  using config::Value;
  if constexpr (std::is_same_v<T, Mapping> || IsTextMap<T>::value) {
    Value::Table table;
    for (const auto& entry : value) {
      const std::string& key = entry.first;
      Error failed =
          PutConfigForm(entry.second, [&table, &key](Value v) { table.insert_or_assign(key, std::move(v)); });
      if (!failed.ok()) return Error(Format("%s: %s", key, failed.message()));
    }
    put(Value(std::move(table)));
  } else if constexpr (std::is_same_v<T, List> || kIsSequence<T>) {
    Value::Array array;
    for (const auto& item : value) {
      Error failed = PutConfigForm(item, [&array](Value v) { array.push_back(std::move(v)); });
      if (!failed.ok()) return failed;
    }
    put(Value(std::move(array)));
  } else if constexpr (std::is_same_v<T, Entry>) {
    return value.ConfigValue(put);
  } else if constexpr (IsOptional<T>::value) {
    if (value.has_value()) return PutConfigForm(*value, put);
  } else if constexpr (Record<T>) {
    return PutConfigForm(MapOf(value), put);
  } else if constexpr (std::is_enum_v<T>) {
    put(Value(static_cast<std::int64_t>(value)));  // its number
  } else if constexpr (!std::is_same_v<T, char> && std::is_constructible_v<Value, const T&>) {
    put(Value(value));
  } else {
    return Error(Format("a value of type %s has no configuration form", TypeName(typeid(T))));
  }
  return {};
}

template <typename T>
Error FormOf(const std::any& value, const PutValue& put) {
  return PutConfigForm(*std::any_cast<T>(&value), put);
}

// The fields of the walk: exported, not tagged "-".
template <typename T>
bool Walked(const Def<T>& def, const ParsedTag& tag) {
  return def.exported && !tag.skip;
}

// IsZero (every field zero) or HasZero (any field zero) over the walk; a nested record without
// "omitnested", also one a present optional value holds, is tested the same way, any other value
// against its type's zero value.
template <Record T>
bool ZeroTest(const T& record, bool any);

template <typename T>
bool FieldZero(const Def<T>& def, bool any) {
  if (!ParseTag(def.tag).omitnested) {
    if constexpr (Record<T>) {
      return ZeroTest(def.member, any);
    } else if constexpr (IsOptional<T>::value) {
      if constexpr (Record<typename T::value_type>) {
        if (def.member.has_value()) return ZeroTest(*def.member, any);
      }
    }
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
    if (std::optional<std::string> text = TextForm(def.member)) out.emplace_back(std::move(*text));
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
  // given read only) or "wrong kind. got: %s want: %s". A number, boolean or text is assigned to a
  // field of any type of its kind (a text literal to a std::string); any other value only to a
  // field of its own type, else "value of type %s is not assignable to type %s".
  template <typename V>
  Error Set(const V& value) {
    using Given = std::decay_t<const V>;  // a text literal is a const char*
    if (Error refused = CheckSettable(detail::KindOf<Given>()); !refused.ok()) return refused;
    const Given& given = value;
    if (typeid(Given) == *type_) {
      assign_(target_, &given);
      return {};
    }
    if constexpr (detail::kIsScalar<Given>) {
      if (assign_scalar_ != nullptr) {
        assign_scalar_(target_, detail::ScalarOf(given));
        return {};
      }
    }
    return NotAssignable(typeid(Given));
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
        type_(&typeid(T)),
        target_(&def.member),
        is_zero_([](const void* target) { return detail::IsZeroValue(*static_cast<const T*>(target)); }),
        value_([](const void* target) { return std::any(*static_cast<const T*>(target)); }),
        assign_([](void* target, const void* from) { *static_cast<T*>(target) = *static_cast<const T*>(from); }),
        assign_scalar_(detail::ScalarAssigner<T>()),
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
  Error NotAssignable(const std::type_info& given) const;

  std::string_view name_;
  std::string_view tag_;
  std::string_view default_tag_;  // the tag key for the nested record's fields; empty for none
  bool exported_;
  bool embedded_;
  bool settable_;
  structs::Kind kind_;
  const std::type_info* type_;
  void* target_;
  bool (*is_zero_)(const void*);
  std::any (*value_)(const void*);
  void (*assign_)(void*, const void*);
  void (*assign_scalar_)(void*, const detail::Scalar&);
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

  Mapping Map() const { return detail::MapOf(*record_); }
  void FillMap(Mapping* out) const {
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

namespace detail {
// The record a value leads to through pointers and optional values (read only when reached
// through something read only), or null when one of them is absent.
template <typename T>
auto* Reach(T& value) {
  using Plain = std::remove_cv_t<T>;
  if constexpr (std::is_pointer_v<Plain>) {
    using Next = decltype(Reach(*value));
    return value == nullptr ? Next(nullptr) : Reach(*value);
  } else if constexpr (IsOptional<Plain>::value) {
    using Next = decltype(Reach(*value));
    return value.has_value() ? Reach(*value) : Next(nullptr);
  } else {
    return &value;
  }
}
// The record type a value of type T leads to.
template <typename T>
using ReachedRecord = std::remove_cv_t<std::remove_pointer_t<decltype(Reach(std::declval<T&>()))>>;
}  // namespace detail

// The record, or the record pointers and optional values lead to. A null pointer or an absent
// optional value on the way is a programming error that ends the program with "not struct".
template <typename T>
requires Record<detail::ReachedRecord<std::remove_reference_t<T>>>
auto New(T&& value) {
  using R = detail::ReachedRecord<std::remove_reference_t<T>>;
  auto* record = detail::Reach(value);
  if (record == nullptr) detail::Fatal("not struct", detail::TypeName(typeid(value)));
  return Struct<R>(*record);
}

// The record as a map; New of it first.
template <typename T>
Mapping Map(const T& value) {
  return New(value).Map();
}

// True for a record, or a pointer or optional value (one level) that holds one.
template <typename T>
bool IsStruct([[maybe_unused]] const T& value) {
  if constexpr (Record<T>) {
    return true;
  } else if constexpr (std::is_pointer_v<T>) {
    if constexpr (Record<std::remove_cv_t<std::remove_pointer_t<T>>>) return value != nullptr;
    return false;
  } else if constexpr (detail::IsOptional<T>::value) {
    if constexpr (Record<typename T::value_type>) return value.has_value();
    return false;
  } else {
    return false;
  }
}

// The record's field values and zero tests, as those of Struct; New of it first.
template <typename T>
std::vector<std::any> Values(const T& value) {
  return New(value).Values();
}
template <typename T>
bool IsZero(const T& value) {
  return New(value).IsZero();
}
template <typename T>
bool HasZero(const T& value) {
  return New(value).HasZero();
}

}  // namespace tyvo::structs
