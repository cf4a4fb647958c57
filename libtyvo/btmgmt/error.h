// Errors of the management client: its own failures and the kernel's status codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "libtyvo/common/error_kinds.h"

namespace tyvo::btmgmt {

// The errors themselves (enum class Error) are listed with the library's other error kinds.

// The value's own name, e.g. "NotPowered"; callers log errors in this form.
std::string to_string(Error error);
// The readable description, e.g. "Not powered".
std::string description(Error error);
// None for status 0, the status's error for 0x01 to 0x14, UnknownError for any other byte.
std::optional<Error> error_from_status(uint8_t status);

}  // namespace tyvo::btmgmt
