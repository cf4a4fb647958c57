// Error and Result<T>: the error value every operation returns.
//
// An Error is either ok (the default) or carries a fixed English message, often formatted with
// the failing value ("unable to start services: %v"), and an optional kind code that lets a
// module tell its own errors apart without comparing texts (0 means no particular kind).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tyvo {

class Error {
 public:
  Error() = default;  // ok: no error
  explicit Error(std::string message, int kind = 0) : message_(std::move(message)), kind_(kind), failed_(true) {}

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  int kind() const { return kind_; }
  bool Is(int kind) const { return failed_ && kind_ == kind; }

  // The "%v" text form: the message, or "<nil>" when ok.
  std::string String() const { return failed_ ? message_ : "<nil>"; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  int kind_ = 0;
  bool failed_ = false;
};

// A value or an Error. Built from an Error only when that Error is not ok.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) { assert(!std::get<1>(data_).ok()); }

  bool ok() const { return data_.index() == 0; }

  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // The error; an ok Error when a value is held.
  Error error() const { return ok() ? Error() : std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

}  // namespace tyvo
