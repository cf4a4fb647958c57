// Replacing a file so that a crash or a concurrent reader never sees it truncated or half
// written: the new bytes go to a temporary file beside it, which is flushed and renamed over
// the old name, and the folder is flushed so that the new name survives a power cut. Reading a
// whole file back is here too, with every failure as an error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"

namespace tyvo {

// Writes `content` to a new temporary file beside `path` with permission bits `mode` (from the
// moment it exists), flushes it, renames it over `path` and flushes the folder. On failure the
// temporary file is removed and `path` is left as it was. Errors: "<op> <path>: <system text>".
Error ReplaceFileDurably(const std::string& path, std::string_view content, mode_t mode);

// The whole content of a file, or "open <path>: ..." / "read <path>: ..." (a folder, a device
// that fails its read: every failure is an error, never an exception). `Bytes` is std::string or
// std::vector<std::uint8_t>.
template <typename Bytes = std::string>
Result<Bytes> ReadFileBytes(const std::string& path);

extern template Result<std::string> ReadFileBytes(const std::string& path);
extern template Result<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path);

}  // namespace tyvo
