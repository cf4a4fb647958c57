// Writing the key folder's files so that a reader sees the old file or the whole new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "libs/base/error.h"
#include "libs/base/rfc3339.h"

namespace tyvo::secrets {

// The temporary name beside `path`: "<path>_<unix nanoseconds>_tmp".
std::string TemporaryName(std::string_view path, SysTime now);

// Creates `path` (it must not exist yet) readable and writable by its owner only, writes
// `contents`, gives it `mode` and flushes it to disk. A failure removes what was written.
Error WriteNewFile(const std::string& path, std::string_view contents, mode_t mode);

// Renames `from` over `to` and flushes the folder, so the new name survives a crash.
// A failure removes `from`.
Error RenameInto(const std::string& from, const std::string& to);

// Whether the path exists: true, false for a missing path, or the error of looking it up.
Result<bool> PathExists(const std::string& path);

}  // namespace tyvo::secrets
