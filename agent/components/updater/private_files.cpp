/*
 * Filesystem helpers for the download area, built on POSIX calls that avoid following links and
 * set file modes at creation. Folders are checked for type, owner and write bits. Downloads are
 * either appended or written to a temporary file that is renamed into place, and files are read
 * back only when they are regular files. ReplacingFile holds its temporary name until Commit
 * renames it, and its destructor unlinks any name still held.
 */
#include "agent/components/updater/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "agent/utils/write_all.h"
#include "libs/base/text.h"
#include "libs/base/unique_fd.h"

namespace tyvo::updater {

namespace {

using utils::SystemError;

// The checks run in a fixed order: symbolic link, folder type, owner equal to the effective user
// id, then no group or other write bit. The first rule that fails decides the message. st comes
// from lstat, so a link is seen as a link.
Error CheckFolderStat(const std::string& folder, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Error(Format("download folder %s is a symbolic link", folder));
  if (!S_ISDIR(st.st_mode)) return Error(Format("download folder %s is not a folder", folder));
  if (st.st_uid != ::geteuid()) return Error(Format("download folder %s belongs to another user", folder));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error(Format("download folder %s is writable by others", folder));
  }
  return Error();
}

// Flushes the folder that holds `path` so that a rename into it reaches stable storage. A bare
// file name has an empty parent, so "." is flushed instead.
Error FlushFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return SystemError("open", folder, errno);
  if (::fsync(fd.get()) != 0) return SystemError("fsync", folder, errno);
  return Error();
}

}  // namespace

Error CheckPrivateFolderIfPresent(const std::string& folder) {
  struct stat st {};
  // ENOENT is the only failure that counts as success; any other stat failure, such as denied
  // search permission, is returned.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return SystemError("stat", folder, errno);
  }
  return CheckFolderStat(folder, st);
}

Error EnsurePrivateFolder(const std::string& folder) {
  if (folder.empty()) return Error("empty folder name");
  std::error_code ec;
  std::filesystem::path path(folder);
  // Each missing component is made 0700; existing parents are left as they are.
  std::filesystem::path made;
  // Iterating a path yields its components, with "/" first for an absolute path; for example,
  // "/a/b" makes "/", "/a" and "/a/b" in turn. mkdir fails with EEXIST on components that exist,
  // and that error is ignored, so their modes stay as they are. The umask can still narrow 0700.
  for (const auto& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return SystemError("mkdir", made.string(), errno);
  }
  struct stat st {};
  // lstat runs after mkdir, so a link or file already at the final name, which mkdir reports as
  // EEXIST, is refused by CheckFolderStat instead of being used.
  if (::lstat(folder.c_str(), &st) != 0) return SystemError("stat", folder, errno);
  return CheckFolderStat(folder, st);
}

std::optional<std::int64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  // Because this uses lstat, a link to a regular file also gives no size.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

Error AppendingFile::Append(std::string_view bytes) {
  if (!fd_.valid()) {
    // The file is opened only at the first Append, so Finish without any bytes creates nothing.
    // O_NOFOLLOW makes open fail when the last component is a symbolic link, and O_APPEND writes
    // each piece after whatever the file already holds.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) return SystemError("open", path_, errno);
  }
  return utils::WriteAll(fd_.get(), bytes.data(), bytes.size(), path_);
}

Error AppendingFile::Finish() {
  if (!fd_.valid()) return Error();
  Error err;
  // The descriptor is closed even when fsync fails, so a later Append opens the file again.
  if (::fsync(fd_.get()) != 0) err = SystemError("fsync", path_, errno);
  fd_.reset();
  return err;
}

ReplacingFile::~ReplacingFile() {
  // A name still held means Commit never completed its rename, so the partial temporary file is
  // removed.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Error ReplacingFile::Open() {
  if (fd_.valid()) return Error();
  // mkostemp fills in the six X and creates the new file exclusively, beside path_ in the same
  // folder, which the rename in Commit needs.
  std::string pattern = path_ + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_.reset(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (!fd_.valid()) return SystemError("create", pattern, errno);
  temporary_ = name.data();
  return Error();
}

Error ReplacingFile::Append(std::string_view bytes) {
  if (Error err = Open(); !err.ok()) return err;
  return utils::WriteAll(fd_.get(), bytes.data(), bytes.size(), temporary_);
}

Error ReplacingFile::Commit() {
  // Calling Open here means a Commit with no bytes appended still creates an empty file and
  // replaces path_ with it.
  if (Error err = Open(); !err.ok()) return err;
  if (::fsync(fd_.get()) != 0) return SystemError("fsync", temporary_, errno);
  fd_.reset();
  // When the rename fails, temporary_ stays set, so the destructor removes the file.
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return SystemError("rename", temporary_, errno);
  // After the rename the temporary name no longer exists; clearing it keeps the destructor from
  // unlinking that name later.
  temporary_.clear();
  return FlushFolderOf(path_);
}

Result<std::string> ReadPrivateFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  // fstat on the open descriptor checks the very file that will be read, so a FIFO or a device is
  // refused.
  if (!S_ISREG(st.st_mode)) return Error(Format("%s is not a regular file", path));
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried, and zero bytes means end of file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError("read", path, errno);
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<std::string> MakeTemporaryFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = (std::filesystem::path(parent) / (prefix + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp fills in the six X and creates the folder with mode 0700.
  if (::mkdtemp(name.data()) == nullptr) return SystemError("mkdtemp", pattern, errno);
  return std::string(name.data());
}

Error RemoveAll(const std::string& path) {
  std::error_code ec;
  // Because an error_code is passed, a missing path removes nothing and reports no error.
  std::filesystem::remove_all(path, ec);
  if (ec) return Error(Format("remove %s: %s", path, ec.message()));
  return Error();
}

}  // namespace tyvo::updater
