// The "%v" text forms of values and Format, the printf-like formatter used for every log line
// and error text.
//
// Text forms ("%v"): integers in decimal, floating point numbers in their shortest form ("1.5",
// "1e+06"), bools "true"/"false", texts as they are, Error its message ("<nil>" when ok),
// durations as duration texts ("1h30m0s"), lists "[a b]", maps "map[k:v]" with keys sorted,
// empty optionals and nullptr "<nil>", and any type with a `std::string String() const`
// member through that member. Enums print their underlying number.
//
// Format verbs: %v %+v (same as %v), %s, %d, %q (double-quoted, escaped), %x %X (hex of
// integers and of the bytes of texts), %o, %b, %t, %c, %f %e %g, %%. Flags '-', '+', '0', ' '
// with width and precision ("%-10s", "%08.3f", "%02x"). A verb that does not fit its value
// prints "%!d(string=abc)"; a missing value "%!d(MISSING)"; unused values "%!(EXTRA ...)".
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/base/quote.h"

namespace tyvo {

// One argument of Format, reduced to what the verbs need.
struct FormatArg {
  enum class Kind { kSigned, kUnsigned, kFloat, kBool, kText, kBytes, kOther };
  Kind kind = Kind::kOther;
  std::string text;  // the "%v" form
  std::string raw;   // the bytes of a text or byte list (kText, kBytes)
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  bool b = false;
  const char* type_name = "value";
};

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

namespace text_detail {

template <typename T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <typename T>
concept Iterable = requires(const T& v) {
  v.begin();
  v.end();
};
template <typename T>
concept MapLike = Iterable<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
template <typename T>
concept ByteRange = Iterable<T> && !MapLike<T> && requires {
  typename T::value_type;
}
&&(std::is_same_v<typename T::value_type, std::uint8_t> || std::is_same_v<typename T::value_type, std::byte>);
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

void AppendFloat(std::string& out, double v);

}  // namespace text_detail

// Appends the "%v" text form of `value` to `out`.
template <typename T>
void AppendText(std::string& out, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, char>) {
    out += value;
  } else if constexpr (std::is_enum_v<V>) {
    out += std::to_string(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_integral_v<V>) {
    out += std::to_string(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    text_detail::AppendFloat(out, static_cast<double>(value));
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    out += "<nil>";
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (text_detail::IsDuration<V>::value) {
    out += FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (text_detail::IsOptional<V>::value) {
    if (value) {
      AppendText(out, *value);
    } else {
      out += "<nil>";
    }
  } else if constexpr (text_detail::HasString<V>) {
    out += value.String();
  } else if constexpr (text_detail::MapLike<V>) {
    std::vector<const typename V::value_type*> items;
    for (const auto& item : value) items.push_back(&item);
    if constexpr (!std::is_same_v<V, std::map<typename V::key_type, typename V::mapped_type>>) {
      std::ranges::sort(items, [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    out += "map[";
    for (std::size_t n = 0; n < items.size(); ++n) {
      if (n > 0) out += ' ';
      AppendText(out, items[n]->first);
      out += ':';
      AppendText(out, items[n]->second);
    }
    out += ']';
  } else if constexpr (text_detail::Iterable<V>) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ' ';
      first = false;
      AppendText(out, item);
    }
    out += ']';
  } else {
    static_assert(sizeof(V) == 0, "no text form for this type: give it a `std::string String() const`");
  }
}

// The "%v" text form of `value`.
template <typename T>
std::string ToText(const T& value) {
  std::string out;
  AppendText(out, value);
  return out;
}

template <typename T>
FormatArg MakeFormatArg(const T& value) {
  using V = std::remove_cvref_t<T>;
  FormatArg arg;
  arg.text = ToText(value);
  if constexpr (std::is_same_v<V, bool>) {
    arg.kind = FormatArg::Kind::kBool;
    arg.b = value;
    arg.type_name = "bool";
  } else if constexpr (std::is_same_v<V, char>) {
    arg.kind = FormatArg::Kind::kText;
    arg.raw = arg.text;
    arg.type_name = "string";
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    arg.kind = FormatArg::Kind::kSigned;
    arg.i = value;
    arg.type_name = "int";
  } else if constexpr (std::is_integral_v<V>) {
    arg.kind = FormatArg::Kind::kUnsigned;
    arg.u = value;
    arg.type_name = "uint";
  } else if constexpr (std::is_enum_v<V>) {
    arg.kind = FormatArg::Kind::kSigned;
    arg.i = static_cast<std::int64_t>(value);
    arg.type_name = "int";
  } else if constexpr (std::is_floating_point_v<V>) {
    arg.kind = FormatArg::Kind::kFloat;
    arg.f = static_cast<double>(value);
    arg.type_name = "float64";
  } else if constexpr (std::is_convertible_v<const V&, std::string_view> && !std::is_same_v<V, std::nullptr_t>) {
    arg.kind = FormatArg::Kind::kText;
    arg.raw = arg.text;
    arg.type_name = "string";
  } else if constexpr (text_detail::ByteRange<V>) {
    arg.kind = FormatArg::Kind::kBytes;
    for (const auto& b : value) arg.raw += static_cast<char>(b);
    arg.type_name = "[]uint8";
  } else if constexpr (std::is_same_v<V, Error>) {
    arg.kind = FormatArg::Kind::kText;
    arg.raw = arg.text;
    arg.type_name = "error";
  } else if constexpr (text_detail::HasString<V>) {
    arg.kind = FormatArg::Kind::kText;
    arg.raw = arg.text;
  }
  return arg;
}

// printf-like formatting with Go's verbs (see the top of this file). Without arguments the
// format is still read, so "100%%" gives "100%".
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, {});
  } else {
    const FormatArg list[] = {MakeFormatArg(args)...};
    return FormatArgs(format, list);
  }
}

}  // namespace tyvo
