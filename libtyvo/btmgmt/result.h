// The outcome of a management operation: its value, or the Error that took its place.
#ifndef TYVO_BTMGMT_RESULT_H_
#define TYVO_BTMGMT_RESULT_H_

#include <utility>
#include <variant>

#include "btmgmt/error.h"

namespace tyvo::btmgmt {

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(error) {}          // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value.
struct Done {};

}  // namespace tyvo::btmgmt

#endif  // TYVO_BTMGMT_RESULT_H_
