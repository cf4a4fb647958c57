// The updater's download area is private to the agent: downloaded code waits there until it is
// installed or sent to an endpoint, so nobody else may place or change a file in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::updater {

// Creates `folder` and its missing parents with mode 0700. The folder itself, new or not, must
// be a real folder (not a symbolic link), owned by this process's user and not writable by its
// group or others; otherwise the error says why.
Error EnsurePrivateFolder(const std::string& folder);

// The checks of EnsurePrivateFolder on a folder that exists; no error when it does not.
Error CheckPrivateFolderIfPresent(const std::string& folder);

// The size of the regular file at `path`; none when it is missing or no regular file.
std::optional<std::int64_t> RegularFileSize(const std::string& path);

// Appends `bytes` to `path` (created 0600 when missing, never through a symbolic link) and
// flushes them to stable storage.
Error AppendToFile(const std::string& path, std::string_view bytes);

// Replaces `path` with a file holding `bytes` (mode 0600): written to a temporary file in the
// same folder, flushed and renamed over it.
Error ReplaceFile(const std::string& path, std::string_view bytes);

// The whole content of the regular file at `path`, opened without following a link.
Result<std::string> ReadPrivateFile(const std::string& path);

// Makes a new empty folder (mode 0700) in `parent` named `prefix` and six random characters.
Result<std::string> MakeTemporaryFolder(const std::string& parent, const std::string& prefix);

// Removes a file or a folder tree; a missing one is not an error.
Error RemoveAll(const std::string& path);

}  // namespace tyvo::updater
