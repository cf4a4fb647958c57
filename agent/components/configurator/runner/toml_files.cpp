/*
 * Writes the configurator's new TOML text to a ".next.toml" file beside the agent's file, reads it
 * back with the agent's own reader, and then renames it over the agent's file and syncs the
 * folder. Callers use WriteNextFile and then MoveIntoPlace with the path it returns. Backups copy
 * the agent's file into "<root>/<version>_<type>/sarn_node.toml", and restore copies that file
 * back. Both copies go through ReplaceFileDurably with mode 0600. No state is kept between calls;
 * each function works only from the paths it is given.
 */
#include "agent/components/configurator/runner/toml_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/config/toml_reader.h"
#include "agent/utils/write_all.h"
#include "libs/base/replace_file.h"
#include "libs/base/text.h"
#include "libs/base/unique_fd.h"

namespace tyvo::configurator {

namespace {

using utils::SystemError;

// Backup and restore both build the copy's path from this one name, so a restore finds exactly
// what a backup of the same version and type wrote.
constexpr char kBackupFileName[] = "sarn_node.toml";

// Examples: "etc/n.toml" gives "etc", "/n.toml" gives "/" and a bare "n.toml" gives ".".
// SyncFolder therefore always gets a directory it can open.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A directory is fsynced through its own descriptor so that a rename inside it lasts through a
// power cut. UniqueFd closes the descriptor on every return.
Error SyncFolder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return SystemError("open", folder, errno);
  if (::fsync(dir.get()) != 0) return SystemError("sync", folder, errno);
  return Error();
}

// Creates `path` (which must not exist) 0600 whatever the umask, writes and flushes `text`.
Error WriteNewFile(const std::string& path, std::string_view text) {
  // O_EXCL makes the open fail if the path already exists, which is why WriteNextFile unlinks any
  // stale next file first. The umask can clear bits from the 0600 given here.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return SystemError("open", path, errno);
  // fchmod sets exactly 0600 whatever the umask removed from the open mode.
  if (::fchmod(fd.get(), 0600) != 0) return SystemError("chmod", path, errno);
  if (Error written = utils::WriteAll(fd.get(), text.data(), text.size(), path); !written.ok()) return written;
  if (::fsync(fd.get()) != 0) return SystemError("sync", path, errno);
  // release() hands the descriptor over so that UniqueFd does not close it a second time, and the
  // close result is checked like the other steps.
  if (::close(fd.release()) != 0) return SystemError("close", path, errno);
  return Error();
}

// Creates `folder` and its missing parents, each new one 0700.
Error MakeFolders(const std::string& folder) {
  // Each '/' and the end of the string mark a prefix to create. For "/a/b" the prefixes are "/a"
  // and then "/a/b". Starting at index 1 skips the empty or "/" prefix. EEXIST is accepted, so
  // existing parents pass and keep their own modes.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return SystemError("mkdir", part, errno);
  }
  // mkdir also reports EEXIST when the name is a plain file, so the final path is checked to be a
  // directory.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return SystemError("stat", folder, errno);
  if (!S_ISDIR(info.st_mode)) return Error(Format("mkdir %s: %s", folder, std::strerror(ENOTDIR)));
  return Error();
}

// Copies `from` over `to` through a flushed temporary file, 0600.
Error CopyDurably(const std::string& from, const std::string& to) {
  // The whole source is read into memory. If it cannot be read, its error is returned and the
  // target is left as it was.
  Result<std::string> bytes = ReadFileBytes(from);
  if (!bytes.ok()) return bytes.error();
  return ReplaceFileDurably(to, *bytes, 0600);
}

}  // namespace

// For "/etc/n.toml" this gives "/etc/n.toml.next.toml". The file stays in the same folder, so the
// later rename never crosses folders.
std::string NextFilePath(const std::string& toml_path) { return Format("%s.next.toml", toml_path); }

std::string BackupFolder(const std::string& backup_root, std::int64_t version, int message_type) {
  // Root "/b", version 12 and type 7 give "/b/12_7".
  return Format("%s/%v_%v", backup_root, version, message_type);
}

Result<std::string> WriteNextFile(const tomledit::Document& document, const std::string& toml_path) {
  // ToText already refuses a text that the agent's reader would not read to the same values.
  Result<std::string> text = document.ToText();
  if (!text.ok()) return text.error();
  std::string next = NextFilePath(toml_path);
  // ENOENT only means there is no stale file. Any other failure stops the write, because the
  // O_EXCL open would fail anyway.
  if (::unlink(next.c_str()) != 0 && errno != ENOENT) return SystemError("remove", next, errno);
  Error error = WriteNewFile(next, *text);
  if (error.ok()) {
    // What reached the disk is what the agent will load at its next start.
    Result<config::Value::Table> read_back = config::ReadTomlFile(next);
    if (!read_back.ok()) error = Error(Format("the new file does not read back: %s", read_back.error()));
  }
  // A failed write or a failed read-back both remove the next file, so a half-written or
  // unreadable file is never left to be moved into place.
  if (!error.ok()) {
    ::unlink(next.c_str());
    return error;
  }
  return next;
}

Error MoveIntoPlace(const std::string& next_path, const std::string& toml_path, const RenameFunction& rename) {
  // The rename function is passed in so tests can supply their own. errno is taken before unlink,
  // which can change it.
  if (rename(next_path.c_str(), toml_path.c_str()) != 0) {
    Error error = SystemError("rename", toml_path, errno);
    ::unlink(next_path.c_str());
    return error;
  }
  // Once the rename has succeeded, the new file is already in place, so a sync error is reported
  // without anything being undone.
  return SyncFolder(FolderOf(toml_path));
}

Error BackupToPath(const std::string& backup_root, const std::string& toml_path, std::int64_t version,
                   int message_type) {
  std::string folder = BackupFolder(backup_root, version, message_type);
  struct stat info {};
  // An existing folder is reused. A second backup with the same version and type therefore
  // overwrites the earlier copy.
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return SystemError("stat", folder, errno);
    if (Error made = MakeFolders(folder); !made.ok()) return made;
  }
  if (Error copied = CopyDurably(toml_path, Format("%s/%s", folder, kBackupFileName)); !copied.ok()) {
    // Any copy error, including a missing source file, gets this fixed prefix.
    return Error(Format("failed backing up sarn node toml file with error: %s", copied));
  }
  return Error();
}

Error RestoreFromPath(const std::string& backup_root, const std::string& toml_path, std::int64_t version,
                      int message_type) {
  std::string file = Format("%s/%s", BackupFolder(backup_root, version, message_type), kBackupFileName);
  struct stat info {};
  // A missing backup gets a message naming the full path. Other stat failures are reported as
  // system errors.
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return Error(Format("restore from backup failed - location %s does not exist", file));
    return SystemError("stat", file, errno);
  }
  // The agent's file is replaced as a whole, with mode 0600, whatever it held before.
  if (Error copied = CopyDurably(file, toml_path); !copied.ok()) {
    return Error(Format("failed restoring sarn node toml file with error: %s", copied));
  }
  return Error();
}

}  // namespace tyvo::configurator
