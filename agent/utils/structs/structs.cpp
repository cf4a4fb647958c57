#include "agent/utils/structs/structs.h"

#include <cstdio>
#include <cstdlib>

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
    case Kind::kMap: return "map";
    case Kind::kStruct: return "struct";
    case Kind::kPtr: return "ptr";
  }
  return "invalid";
}

Error Field::CheckSettable(Kind given) const {
  if (!exported_) return Error("field is not exported");
  if (!settable_) return Error("field is not settable");
  if (given != kind_) return Error(Format("wrong kind. got: %s want: %s", KindName(given), KindName(kind_)));
  return {};
}

Error Field::Zero() {
  if (Error refused = CheckSettable(kind_); !refused.ok()) return refused;
  zero_(target_);
  return {};
}

namespace detail {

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
    if (option == "string") parsed.string = true;
    if (option == "flatten") parsed.flatten = true;
  }
  return parsed;
}

void Fatal(std::string_view what, std::string_view name) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(name.size()),
               name.data());
  std::abort();
}

}  // namespace detail
}  // namespace tyvo::structs
