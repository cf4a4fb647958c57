// The updater's download area is private to the agent: downloaded code waits there until it is
// installed or sent to an endpoint, so nobody else may place or change a file in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/base/error.h"
#include "libs/base/unique_fd.h"

namespace tyvo::updater {

// Creates `folder` and its missing parents with mode 0700. The folder itself, new or not, must
// be a real folder (not a symbolic link), owned by this process's user and not writable by its
// group or others; otherwise the error says why.
Error EnsurePrivateFolder(const std::string& folder);

// The checks of EnsurePrivateFolder on a folder that exists; no error when it does not.
Error CheckPrivateFolderIfPresent(const std::string& folder);

// The size of the regular file at `path`; none when it is missing or no regular file.
std::optional<std::int64_t> RegularFileSize(const std::string& path);

// A download written to `path` as its bytes arrive: appended (the file is created 0600 at the
// first bytes, never through a symbolic link), and flushed to stable storage by Finish.
class AppendingFile {
 public:
  explicit AppendingFile(std::string path) : path_(std::move(path)) {}
  // An error opening the file starts with "open ".
  Error Append(std::string_view bytes);
  // Flushes what was appended; nothing to do when nothing was.
  Error Finish();

 private:
  std::string path_;
  UniqueFd fd_;
};

// A file that replaces `path` once whole: written into a temporary file beside it (mode 0600),
// then flushed and renamed over `path` by Commit. A replacement never committed is removed, so
// a cut download never takes the place of a whole file.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string path) : path_(std::move(path)) {}
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();
  Error Append(std::string_view bytes);
  Error Commit();

 private:
  Error Open();

  std::string path_;
  std::string temporary_;
  UniqueFd fd_;
};

// The whole content of the regular file at `path`, opened without following a link.
Result<std::string> ReadPrivateFile(const std::string& path);

// Makes a new empty folder (mode 0700) in `parent` named `prefix` and six random characters.
Result<std::string> MakeTemporaryFolder(const std::string& parent, const std::string& prefix);

// Removes a file or a folder tree; a missing one is not an error.
Error RemoveAll(const std::string& path);

}  // namespace tyvo::updater
