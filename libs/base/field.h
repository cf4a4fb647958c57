// One entry of a record's field table: the field's key and the member it stands for. Records
// list their fields once (a DecodeFields function in their own namespace) and every reader and
// writer of that record's forms walks the same table.
#pragma once

#include <string_view>

namespace tyvo {

template <typename T>
struct Field {
  Field(std::string_view field_name, T& field_target) : name(field_name), target(field_target) {}
  std::string_view name;
  T& target;
};
template <typename T>
Field(std::string_view, T&) -> Field<T>;

}  // namespace tyvo
