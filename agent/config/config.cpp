/*
 * Implements config views and typed variables over a shared Store. A Config joins its prefix to a
 * key and hands out a BaseVar whose shared State holds the store, the full key, the Unmarshal mode
 * and the recorded traits. Default and Usage only record traits, the typed declarations register
 * the default through Declare, and Get reads the store on each call and converts with the
 * functions of convert.h. Unmarshal asks ValueToUnmarshal whether to decode, register a default or
 * fail.
 */
#include "agent/config/config.h"

#include "agent/config/convert.h"
#include "agent/config/store.h"

namespace tyvo::config {
namespace {

// Stateless variables return references to these, so Key and Traits can hand out a reference that
// outlives the call.
const std::string kNoKey;
const VarTraits kNoTraits;

// Picks the convert.h function for each of the five types the typed variables are instantiated
// with; any other type fails the static_assert.
template <typename T>
std::optional<T> Convert(const Value& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return AsText(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return AsBool(value);
  } else if constexpr (std::is_same_v<T, tyvo::Duration>) {
    return AsDuration(value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return AsInt32(value);
  } else {
    static_assert(std::is_same_v<T, std::int64_t>);
    return AsInt64(value);
  }
}

}  // namespace

BaseVar::BaseVar(std::shared_ptr<Store> store, std::string key, UnmarshalDefault unmarshal_default)
    : state_(std::make_shared<State>(State{std::move(store), std::move(key), unmarshal_default, {}})) {}

BaseVar& BaseVar::Default(Value value) {
  if (state_) state_->traits.default_value = std::move(value);
  return *this;
}

BaseVar& BaseVar::Usage(std::string text) {
  if (state_) state_->traits.usage = std::move(text);
  return *this;
}

// The default is noted before it is set so the store can report two different defaults for one
// key. SetDefaultIfUnset leaves a key that already has a value alone, which is how the first
// declaration wins. Without a recorded default nothing is registered.
void BaseVar::Declare() {
  if (state_ && state_->traits.default_value) {
    state_->store->NoteDeclaredDefault(state_->key, *state_->traits.default_value);
    state_->store->SetDefaultIfUnset(state_->key, *state_->traits.default_value);
  }
}

// The typed copy shares the same State, so a default recorded later on either copy only takes
// effect at the next declaration.
StringVar BaseVar::String() {
  Declare();
  return StringVar(*this);
}

BoolVar BaseVar::Bool() {
  Declare();
  return BoolVar(*this);
}

DurationVar BaseVar::Duration() {
  Declare();
  return DurationVar(*this);
}

IntVar BaseVar::Int() {
  Declare();
  return IntVar(*this);
}

Int64Var BaseVar::Int64() {
  Declare();
  return Int64Var(*this);
}

bool BaseVar::Exists() const { return state_ && state_->store->IsSet(state_->key); }

const std::string& BaseVar::Key() const { return state_ ? state_->key : kNoKey; }

const VarTraits& BaseVar::Traits() const { return state_ ? state_->traits : kNoTraits; }

std::optional<Value> BaseVar::Find() const {
  if (!state_) return std::nullopt;
  return state_->store->Find(state_->key);
}

Result<std::optional<Value>> BaseVar::ValueToUnmarshal() const {
  if (auto value = Find()) return std::optional<Value>(std::move(value));
  // An empty optional tells Unmarshal to leave the target alone; under kIgnore a recorded default
  // is not used and the key counts as missing.
  if (state_ && state_->unmarshal_default == UnmarshalDefault::kRegister && state_->traits.default_value) {
    state_->store->SetDefaultIfUnset(state_->key, *state_->traits.default_value);
    return std::optional<Value>();
  }
  return Error(std::string(kUnmarshalKeyMissing));
}

template <typename T>
VarValue<T> TypedVar<T>::GetE() const {
  auto value = Find();
  // A key without a value gives the zero value with set false; a value that does not convert still
  // gives set true.
  if (!value) return {T{}, false};
  return {Convert<T>(*value).value_or(T{}), true};
}

template class TypedVar<std::string>;
template class TypedVar<bool>;
template class TypedVar<tyvo::Duration>;
template class TypedVar<std::int32_t>;
template class TypedVar<std::int64_t>;

Config::Config(std::shared_ptr<Store> store, std::string prefix, UnmarshalDefault unmarshal_default)
    : store_(std::move(store)), prefix_(std::move(prefix)), unmarshal_default_(unmarshal_default) {}

// A view without a store gives a stateless variable, which reads as zero and ignores Default and
// declarations.
BaseVar Config::V(std::string_view key) const {
  if (!store_) return BaseVar();
  return BaseVar(store_, Join(key), unmarshal_default_);
}

Config Config::WithKeySuffix(std::string_view suffix) const { return Config(store_, Join(suffix), unmarshal_default_); }

// Prefix "metrics" and key "statsd.address" give "metrics.statsd.address"; the root's empty prefix
// returns the key unchanged.
std::string Config::Join(std::string_view key) const {
  if (prefix_.empty()) return std::string(key);
  return prefix_ + "." + std::string(key);
}

}  // namespace tyvo::config
