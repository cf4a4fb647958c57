// The binding's errors: the library's status codes and the binding's own failures.
#pragma once

#include <cstdint>

#include "libs/base/error.h"
#include "libtyvo/common/error_kinds.h"

namespace tyvo::binding {

// The kinds (enum ErrorKind) are listed with the library's other error kinds.

Error NotReadyError();
Error TimeoutError();
Error ConnectionLostError();
Error BadParamsError();
Error NotSupportedError();
Error UnexpectedResultError();
Error AlreadyClosedError();

// The error of a status code when the code is among 1 to `highest_mapped`; ok otherwise.
Error StatusError(std::uint8_t status, std::uint8_t highest_mapped);

}  // namespace tyvo::binding
