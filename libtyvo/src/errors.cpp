#include "libtyvo/src/errors.h"

namespace tyvo::errors {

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
