// Replacing a file as a whole: readers see the old content or the new, never a mix, even when
// two writers overlap.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "libs/base/error.h"
#include "libs/base/error_kinds.h"

namespace tyvo::dns_check {

// Writes `content` to a new temporary file beside `path` with the given permission bits and
// renames it over `path`. The error's kind is a ReplaceFileError (libs/base/error_kinds.h) and its message the system's
// text; the temporary file is removed on failure.
Error ReplaceFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace tyvo::dns_check
