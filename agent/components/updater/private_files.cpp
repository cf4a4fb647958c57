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

Error CheckFolderStat(const std::string& folder, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Error(Format("download folder %s is a symbolic link", folder));
  if (!S_ISDIR(st.st_mode)) return Error(Format("download folder %s is not a folder", folder));
  if (st.st_uid != ::geteuid()) return Error(Format("download folder %s belongs to another user", folder));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error(Format("download folder %s is writable by others", folder));
  }
  return Error();
}

Error FlushFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return SystemError("open", folder, errno);
  if (::fsync(fd.get()) != 0) return SystemError("fsync", folder, errno);
  return Error();
}

Error WriteAndFlush(int fd, std::string_view bytes, const std::string& path) {
  if (Error err = utils::WriteAll(fd, bytes.data(), bytes.size(), path); !err.ok()) return err;
  if (::fsync(fd) != 0) return SystemError("fsync", path, errno);
  return Error();
}

}  // namespace

Error CheckPrivateFolderIfPresent(const std::string& folder) {
  struct stat st {};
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
  for (const auto& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return SystemError("mkdir", made.string(), errno);
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return SystemError("stat", folder, errno);
  return CheckFolderStat(folder, st);
}

std::optional<std::int64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

Error AppendToFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return SystemError("open", path, errno);
  return WriteAndFlush(fd.get(), bytes, path);
}

Error ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valid()) return SystemError("create", temporary, errno);
  temporary = name.data();
  Error err = WriteAndFlush(fd.get(), bytes, temporary);
  fd.reset();
  if (err.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) err = SystemError("rename", temporary, errno);
  if (!err.ok()) {
    ::unlink(temporary.c_str());
    return err;
  }
  return FlushFolderOf(path);
}

Result<std::string> ReadPrivateFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error(Format("%s is not a regular file", path));
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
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
  if (::mkdtemp(name.data()) == nullptr) return SystemError("mkdtemp", pattern, errno);
  return std::string(name.data());
}

Error RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error(Format("remove %s: %s", path, ec.message()));
  return Error();
}

}  // namespace tyvo::updater
