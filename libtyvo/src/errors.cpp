/*
 * Turns a status code into a new error object of the matching kind, and writes an error as its
 * description.
 */
#include "libtyvo/src/errors.h"

#include "libtyvo/include/tyvo.h"

namespace tyvo::errors {

// The internal list of status codes is the C interface's, name for name.
static_assert(SUCCESS == ::SUCCESS && NOT_READY == ::NOT_READY && TIMEOUT == ::TIMEOUT &&
              CONNECTION_LOST == ::CONNECTION_LOST && BAD_PARAMS == ::BAD_PARAMS && NOT_SUPPORTED == ::NOT_SUPPORTED);

// Each call allocates a fresh error. The default branch returns null for SUCCESS and for any
// unlisted code.
CmdErrorPtr from_code(uint8_t code) {
  switch (code) {
    case NOT_READY: return std::make_unique<NotReadyError>();
    case TIMEOUT: return std::make_unique<TimeoutError>();
    case CONNECTION_LOST: return std::make_unique<ConnectionLostError>();
    case BAD_PARAMS: return std::make_unique<BadParamsError>();
    case NOT_SUPPORTED: return std::make_unique<NotSupportedError>();
    default: return nullptr;
  }
}

std::ostream& operator<<(std::ostream& out, const CmdError& error) { return out << error.description(); }

}  // namespace tyvo::errors
