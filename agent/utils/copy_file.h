#pragma once

#include <string>

#include "libs/base/error.h"

namespace tyvo::utils {

// Copies the bytes of `source` into `destination` (created or truncated, mode 0666 before the
// umask) and flushes them to stable storage. Returns the first error met.
Error CopyFileContents(const std::string& source, const std::string& destination);

}  // namespace tyvo::utils
