// Status codes of the library and the error kinds a command call can end in. Each kind knows
// its code (`get_type`), its description (also its display text) and its debug name.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string_view>
#include <variant>

namespace tyvo::errors {

inline constexpr uint8_t SUCCESS = 0;
inline constexpr uint8_t NOT_READY = 1;
inline constexpr uint8_t TIMEOUT = 2;
inline constexpr uint8_t CONNECTION_LOST = 3;
inline constexpr uint8_t BAD_PARAMS = 4;
inline constexpr uint8_t NOT_SUPPORTED = 5;

class CmdError {
 public:
  virtual ~CmdError() = default;
  virtual uint8_t get_type() const = 0;
  virtual std::string_view description() const = 0;
  virtual std::string_view debug_name() const = 0;
};

#define TYVO_CMD_ERROR_KIND(Kind, code, text)                                  \
  class Kind final : public CmdError {                                         \
   public:                                                                     \
    uint8_t get_type() const override { return code; }                         \
    std::string_view description() const override { return text; }            \
    std::string_view debug_name() const override { return #Kind; }             \
  };

TYVO_CMD_ERROR_KIND(NotReadyError, NOT_READY, "endpoint is not ready")
TYVO_CMD_ERROR_KIND(TimeoutError, TIMEOUT, "command timeout")
TYVO_CMD_ERROR_KIND(ConnectionLostError, CONNECTION_LOST, "connection lost")
TYVO_CMD_ERROR_KIND(BadParamsError, BAD_PARAMS, "bad parameters")
TYVO_CMD_ERROR_KIND(NotSupportedError, NOT_SUPPORTED, "not supported")

#undef TYVO_CMD_ERROR_KIND

using CmdErrorPtr = std::unique_ptr<CmdError>;

// The error kind of a non-zero status code; null for SUCCESS and for codes outside the table.
CmdErrorPtr from_code(uint8_t code);

// Display form: the description.
std::ostream& operator<<(std::ostream& out, const CmdError& error);

// What a command delivers on its reply channel: its record, or the error kind it ended in.
template <class T>
using Result = std::variant<T, CmdErrorPtr>;

}  // namespace tyvo::errors
