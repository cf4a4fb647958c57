// Config views and typed configuration variables.
//
// A component gets a Config (a view at a key prefix) and declares the keys it uses as typed
// variables, each in one chain:
//
//   collector.V("polling_interval").Default(5s).Usage("endpoint polling interval").Duration()
//
// The first declaration of a key fixes its default; a value in the file or a run-time override
// always beats it. Variables read the store on every Get, so they can be kept for the life of the
// process and read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/config/decode.h"
#include "agent/config/value.h"
#include "libs/base/error.h"

namespace tyvo::config {

class Store;
template <typename T>
class TypedVar;
using StringVar = TypedVar<std::string>;
using BoolVar = TypedVar<bool>;
using DurationVar = TypedVar<Duration>;
using IntVar = TypedVar<std::int32_t>;
using Int64Var = TypedVar<std::int64_t>;

// The error of Unmarshal for a key that has no value.
inline constexpr std::string_view kUnmarshalKeyMissing = "key for unmarshaling from does not exists in toml";

// What Unmarshal does for a key without a value that has a recorded default: register the default
// and leave the target alone (the agent), or fail as if there were no default (the tunnel gate).
enum class UnmarshalDefault { kRegister, kIgnore };

struct VarTraits {
  std::string usage;
  std::optional<Value> default_value;
};

// One key. Copies share the key's traits, so a typed variable and the declaration it came from
// are the same variable.
class BaseVar {
 public:
  BaseVar() = default;  // no key: reads as the zero value
  BaseVar(std::shared_ptr<Store> store, std::string key, UnmarshalDefault unmarshal_default);

  // Records the default; nothing is registered until the variable is declared with a type.
  BaseVar& Default(Value value);
  // Records the usage text, which is kept with the key and never printed.
  BaseVar& Usage(std::string text);

  // Declarations: register the recorded default unless the key already has a value from any
  // source, and give the typed variable.
  StringVar String();
  BoolVar Bool();
  DurationVar Duration();
  IntVar Int();
  Int64Var Int64();

  // Decodes the key's value into `target` (see decode.h); on error the target is unchanged. A key
  // without a value but with a recorded default registers the default and succeeds without
  // touching the target (the next call decodes the default); without a default it fails with
  // kUnmarshalKeyMissing.
  template <typename T>
  Error Unmarshal(T& target) const;

  // Whether the key has a value from any source: override, file or registered default.
  bool Exists() const;

  const std::string& Key() const;
  const VarTraits& Traits() const;

 protected:
  // The key's current value, if any.
  std::optional<Value> Find() const;

 private:
  struct State {
    std::shared_ptr<Store> store;
    std::string key;
    UnmarshalDefault unmarshal_default;
    VarTraits traits;
  };

  void Declare();
  // The value to decode, nothing when the default was registered instead, or the missing-key error.
  Result<std::optional<Value>> ValueToUnmarshal() const;

  std::shared_ptr<State> state_;
};

// What a typed variable holds: the value converted to the type, or the zero value when the key
// has none or it does not convert, and whether the key has a value at all (an unconvertible
// value still counts).
template <typename T>
struct VarValue {
  T value{};
  bool set = false;

  friend bool operator==(const VarValue&, const VarValue&) = default;
};

// A variable of one type. Get gives the value converted to the type, or the zero value when the
// key has none or it does not convert; GetE also tells whether the key has a value at all.
template <typename T>
class TypedVar : public BaseVar {
 public:
  TypedVar() = default;
  explicit TypedVar(BaseVar var) : BaseVar(std::move(var)) {}

  T Get() const { return GetE().value; }
  VarValue<T> GetE() const;
};

extern template class TypedVar<std::string>;
extern template class TypedVar<bool>;
extern template class TypedVar<Duration>;
extern template class TypedVar<std::int32_t>;
extern template class TypedVar<std::int64_t>;

// A view of the configuration at a key prefix; the root view has the empty prefix.
class Config {
 public:
  Config() = default;  // a view of nothing, until a real one is assigned
  Config(std::shared_ptr<Store> store, std::string prefix, UnmarshalDefault unmarshal_default);

  // The variable of `key` under this view's prefix; no lookup happens.
  BaseVar V(std::string_view key) const;
  // The view at `suffix` under this view's prefix.
  Config WithKeySuffix(std::string_view suffix) const;

  const std::string& Prefix() const { return prefix_; }

 private:
  std::string Join(std::string_view key) const;

  std::shared_ptr<Store> store_;
  std::string prefix_;
  UnmarshalDefault unmarshal_default_ = UnmarshalDefault::kRegister;
};

template <typename T>
Error BaseVar::Unmarshal(T& target) const {
  auto found = ValueToUnmarshal();
  if (!found.ok()) return found.error();
  if (!found->has_value()) return {};
  T decoded = target;
  Error error = Decode(**found, decoded, Key());
  if (error.ok()) target = std::move(decoded);
  return error;
}

}  // namespace tyvo::config
