// The entries of a record's field table for the record-to-map conversion (structs.h). Kept apart
// so that a record's header can declare its table without taking in the conversion itself.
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
#pragma once

#include <string_view>

namespace tyvo::structs {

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

}  // namespace tyvo::structs
