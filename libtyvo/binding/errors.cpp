/*
 * Maps the library's numeric status codes, and the binding's own failures, to Error values. Each
 * error pairs a fixed message with its kind, so callers can test the kind with Is.
 */
#include "libtyvo/binding/errors.h"

namespace tyvo::binding {

Error NotReadyError() { return Error("endpoint is not ready", kNotReady); }
Error TimeoutError() { return Error("timeout", kTimeout); }
Error ConnectionLostError() { return Error("connection lost", kConnectionLost); }
Error BadParamsError() { return Error("bad parameters", kBadParams); }
Error NotSupportedError() { return Error("not supported", kNotSupported); }
Error UnexpectedResultError() { return Error("unexpected result", kUnexpectedResult); }
Error AlreadyClosedError() { return Error("already closed", kAlreadyClosed); }

Error StatusError(std::uint8_t status, std::uint8_t highest_mapped) {
  // SUCCESS gives an ok Error(), and so does any code above highest_mapped. For example, with
  // highest_mapped 4, a status of 9 is treated as ok rather than as an error.
  if (status == errors::SUCCESS || status > highest_mapped) return Error();
  switch (status) {
    case errors::NOT_READY: return NotReadyError();
    case errors::TIMEOUT: return TimeoutError();
    case errors::CONNECTION_LOST: return ConnectionLostError();
    case errors::BAD_PARAMS: return BadParamsError();
    // A code from 1 to highest_mapped that has no case of its own maps to NotSupportedError.
    default: return NotSupportedError();
  }
}

}  // namespace tyvo::binding
