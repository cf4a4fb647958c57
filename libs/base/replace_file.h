// Replacing a file so that a crash or a concurrent reader never sees it truncated or half
// written: the new bytes go to a temporary file beside it, which is flushed and renamed over
// the old name, and the folder is flushed so that the new name survives a power cut.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo {

// Writes `content` to a new temporary file beside `path` with permission bits `mode` (from the
// moment it exists), flushes it, renames it over `path` and flushes the folder. On failure the
// temporary file is removed and `path` is left as it was. Errors: "<op> <path>: <system text>".
Error ReplaceFileDurably(const std::string& path, std::string_view content, mode_t mode);

// The whole content of a file, or "open <path>: ..." / "read <path>: ...".
Result<std::string> ReadFileBytes(const std::string& path);

}  // namespace tyvo
