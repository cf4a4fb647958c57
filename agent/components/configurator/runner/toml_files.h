// The configurator's files: the new TOML file written beside the agent's file and moved over
// it, and the backup copy of the agent's file taken before each application.
//
// Every file written here holds cloud tokens: it is created readable and writable by its owner
// only, flushed before it is renamed into place, and the folder is flushed after the rename, so
// a power cut leaves either the old file or the whole new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "libs/base/error.h"
#include "libs/tomledit/document.h"

namespace tyvo::configurator {

// rename(2) or a stand-in with the same contract (0, or -1 with errno set).
using RenameFunction = std::function<int(const char* from, const char* to)>;

// "<toml path>.next.toml".
std::string NextFilePath(const std::string& toml_path);

// "<backup root>/<version>_<message type>".
std::string BackupFolder(const std::string& backup_root, std::int64_t version, int message_type);

// Writes `document` to the next file: a stale next file is removed first, the new one is
// created 0600, flushed, and read back with the agent's own configuration reader. A text that
// does not read back is refused and the next file removed; the agent's file is not touched.
// Gives the next file's path.
Result<std::string> WriteNextFile(const tomledit::Document& document, const std::string& toml_path);

// Renames the next file over the agent's file and flushes the folder. On failure the next
// file is removed.
Error MoveIntoPlace(const std::string& next_path, const std::string& toml_path, const RenameFunction& rename);

// Copies the agent's file to "<folder>/sarn_node.toml" in the backup folder of this version
// and type, creating the folder (0700) with its missing parents. The copy is 0600.
Error BackupToPath(const std::string& backup_root, const std::string& toml_path, std::int64_t version,
                   int message_type);

// Puts the backup copy of this version and type back over the agent's file, through a flushed
// temporary file renamed into place.
Error RestoreFromPath(const std::string& backup_root, const std::string& toml_path, std::int64_t version,
                      int message_type);

}  // namespace tyvo::configurator
