// The error kinds a command call can end in. Each kind knows its status code (`get_type`; the
// codes are listed in common/error_kinds.h), its description (also its display text) and its
// debug name.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>

#include "libtyvo/common/error_kinds.h"
#include "libtyvo/common/value_or_error.h"

namespace tyvo::errors {

class CmdError {
 public:
  virtual ~CmdError() = default;
  virtual uint8_t get_type() const = 0;
  virtual std::string_view description() const = 0;
  virtual std::string_view debug_name() const = 0;
};

#define TYVO_CMD_ERROR_KIND(Kind, code, text)                      \
  class Kind final : public CmdError {                             \
   public:                                                         \
    uint8_t get_type() const override { return code; }             \
    std::string_view description() const override { return text; } \
    std::string_view debug_name() const override { return #Kind; } \
  };

TYVO_CMD_ERROR_KIND(NotReadyError, NOT_READY, "endpoint is not ready")
TYVO_CMD_ERROR_KIND(TimeoutError, TIMEOUT, "command timeout")
TYVO_CMD_ERROR_KIND(ConnectionLostError, CONNECTION_LOST, "connection lost")
TYVO_CMD_ERROR_KIND(BadParamsError, BAD_PARAMS, "bad parameters")
TYVO_CMD_ERROR_KIND(NotSupportedError, NOT_SUPPORTED, "not supported")

#undef TYVO_CMD_ERROR_KIND

using CmdErrorPtr = std::unique_ptr<CmdError>;

// A new error of the given kind, in the pointer that results hold.
template <class Kind>
CmdErrorPtr make_error() {
  return std::make_unique<Kind>();
}

// The error kind of a non-zero status code; null for SUCCESS and for codes outside the table.
CmdErrorPtr from_code(uint8_t code);

// Display form: the description.
std::ostream& operator<<(std::ostream& out, const CmdError& error);

// What a command delivers on its reply channel: its record, or the error kind it ended in.
template <class T>
using Result = ValueOrError<T, CmdErrorPtr>;

}  // namespace tyvo::errors
