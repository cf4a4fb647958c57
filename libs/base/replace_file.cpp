/*
 * Replaces a file through a mkostemp temporary beside it, which gets its mode, its bytes and an
 * fsync before being renamed over the target; the folder is then flushed. Every failing system
 * call becomes an Error naming the call, the path and strerror. ReadFileBytes reads a whole file
 * in 16 KiB chunks into a string or a byte vector.
 */
#include "libs/base/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/base/text.h"
#include "libs/base/unique_fd.h"

namespace tyvo {

namespace {

Error SystemError(std::string_view op, const std::string& path, int code) {
  return Error(Format("%s %s: %s", op, path, std::strerror(code)));
}

// The folder to flush: "a/b" gives "a", "/b" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Loops because write may take fewer bytes than given; EINTR retries without losing what was
// written.
Error WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write", path, errno);
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

Error WriteTemporary(int fd, const std::string& temporary, std::string_view content, mode_t mode) {
  // mkstemp makes the file 0600; the final bits are set before any byte is written.
  if (::fchmod(fd, mode) != 0) return SystemError("chmod", temporary, errno);
  if (Error written = WriteAll(fd, content, temporary); !written.ok()) return written;
  // Flushing before the rename means the new name never points at bytes still only in the cache.
  if (::fsync(fd) != 0) return SystemError("sync", temporary, errno);
  return Error();
}

}  // namespace

Error ReplaceFileDurably(const std::string& path, std::string_view content, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return SystemError("open", temporary, errno);
  Error error = WriteTemporary(fd.get(), temporary, content, mode);
  // release hands the descriptor over first, so UniqueFd does not close it a second time after
  // this close.
  if (error.ok() && ::close(fd.release()) != 0) error = SystemError("close", temporary, errno);
  if (error.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) error = SystemError("rename", path, errno);
  if (!error.ok()) {
    // Closes the descriptor when the failure came before the close, then removes the temporary so
    // no stray file stays behind.
    fd.reset();
    ::unlink(temporary.c_str());
    return error;
  }
  std::string folder = FolderOf(path);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return SystemError("open", folder, errno);
  if (::fsync(dir.get()) != 0) return SystemError("sync", folder, errno);
  return Error();
}

template <typename Bytes>
Result<Bytes> ReadFileBytes(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return SystemError("open", path, errno);
  Bytes content;
  struct stat st {};
  // Reserving is only a hint: a file that is not regular or reports size 0 is still read to its
  // end.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[16 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path, errno);
    if (n == 0) return content;
    content.insert(content.end(), buffer, buffer + n);
  }
}

template Result<std::string> ReadFileBytes(const std::string& path);
template Result<std::vector<std::uint8_t>> ReadFileBytes(const std::string& path);

}  // namespace tyvo
