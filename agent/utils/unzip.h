// UnzipUpdatePackage: extracts an update archive into a folder, refusing what would escape it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::utils {

struct UnzipLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;  // uncompressed, all entries together
};

// Extracts the entries in archive order and returns the extracted paths (folders included).
// An entry whose normalised path is not inside `folder` (compared on whole path components)
// stops the extraction with an error naming it; entries before it stay on disk. Folders are
// made with mode 0777 and files with the archive's permission bits (0666 when it has none),
// both before the umask; setuid, setgid and sticky bits are never applied. A symbolic-link
// entry becomes a regular file holding the link text. Files are opened with O_NOFOLLOW and no
// path component that is a symbolic link is followed, so links already in the folder cannot
// redirect a write. Archives beyond `limits` are refused.
Result<std::vector<std::string>> UnzipUpdatePackage(const std::string& archive, const std::string& folder,
                                                    const UnzipLimits& limits = {});

}  // namespace tyvo::utils
