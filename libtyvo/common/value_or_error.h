// The outcome of an operation: its value, or the error that took its place.
#pragma once

#include <utility>
#include <variant>

namespace tyvo {

template <class T, class E>
class ValueOrError {
 public:
  ValueOrError(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  ValueOrError(E error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() { return std::get<1>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success without a value.
struct Done {};

}  // namespace tyvo
