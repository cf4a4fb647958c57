/*
 * Holds the non-template parts of the record conversion. These are kind names for error texts, the
 * checks and errors behind Field::Set and Field::Zero, the tag parser, demangled type names, and
 * the fatal exit for programming errors. ConfigTable also lives here; it runs PutConfigForm over a
 * Mapping and keeps the table that PutConfigForm hands back.
 */
#include "agent/utils/structs/structs.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "libs/base/text.h"

namespace tyvo::structs {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kBool: return "bool";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kUint8: return "uint8";
    case Kind::kUint16: return "uint16";
    case Kind::kUint32: return "uint32";
    case Kind::kUint64: return "uint64";
    case Kind::kFloat32: return "float32";
    case Kind::kFloat64: return "float64";
    case Kind::kString: return "string";
    case Kind::kSlice: return "slice";
    case Kind::kArray: return "array";
    case Kind::kMap: return "map";
    case Kind::kStruct: return "struct";
    case Kind::kPtr: return "ptr";
  }
  // Reached only for a value outside the enumeration.
  return "invalid";
}

Field Field::NestedField(std::string_view name) const {
  auto found = FieldOk(name);
  if (!found) detail::Fatal("field not found", name);
  return *found;
}

// The checks run in this order, so a field that is both unexported and read only reports "field is
// not exported".
Error Field::CheckSettable(structs::Kind given) const {
  if (!exported_) return Error("field is not exported");
  if (!settable_) return Error("field is not settable");
  if (given != kind_) return Error(Format("wrong kind. got: %s want: %s", KindName(given), KindName(kind_)));
  return {};
}

Error Field::NotAssignable(const std::type_info& given) const {
  return Error(
      Format("value of type %s is not assignable to type %s", detail::TypeName(given), detail::TypeName(*type_)));
}

Result<config::Value::Table> ConfigTable(const Mapping& map) {
  config::Value::Table table;
  Error failed = detail::PutConfigForm(map, [&table](config::Value value) {
    // On success, PutConfigForm of a Mapping hands over exactly one table, so the table case is
    // the only one that needs taking.
    if (auto* filled = std::get_if<config::Value::Table>(&value.data)) table = std::move(*filled);
  });
  if (!failed.ok()) return failed;
  return table;
}

Error Field::Zero() {
  if (Error refused = CheckSettable(kind_); !refused.ok()) return refused;
  zero_(target_);
  return {};
}

namespace detail {

// The part before the first comma is the name, which may be empty. Each later comma-separated part
// sets a flag when it is a known option; unknown options are ignored. For example,
// "unit,omitempty,string" gives the name "unit" with omitempty and string set. ",omitempty" gives
// an empty name, so FillField falls back to the declared name.
ParsedTag ParseTag(std::string_view tag) {
  ParsedTag parsed;
  if (tag == "-") {
    parsed.skip = true;
    return parsed;
  }
  std::size_t comma = tag.find(',');
  parsed.name = tag.substr(0, comma);
  while (comma != std::string_view::npos) {
    tag.remove_prefix(comma + 1);
    comma = tag.find(',');
    std::string_view option = tag.substr(0, comma);
    if (option == "omitempty") parsed.omitempty = true;
    if (option == "omitnested") parsed.omitnested = true;
    if (option == "string") parsed.string = true;
    if (option == "flatten") parsed.flatten = true;
  }
  return parsed;
}

std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                        std::free);
  // Falls back to the mangled name when demangling fails.
  std::string name = status == 0 && demangled != nullptr ? demangled.get() : type.name();
  // The namespaces go; template arguments keep theirs.
  const std::size_t end = name.find('<');
  // Searching back from the first '<' finds the last "::" before any template arguments. For
  // "a::b::C<x::Y>" the result is "C<x::Y>". With no '<', the whole name is searched.
  const std::size_t last = name.rfind("::", end);
  return last == std::string::npos ? name : name.substr(last + 2);
}

void Fatal(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(name.size()),
               name.data());
  std::abort();
}

}  // namespace detail
}  // namespace tyvo::structs
