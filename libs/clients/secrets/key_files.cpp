/*
 * Replaces key files so that a crash leaves either the old file or the whole new one. WriteNewFile
 * creates a file exclusively, writes it fully, sets its mode and fsyncs it; TemporaryName gives a
 * name for such a file beside the target. RenameInto then renames that file over the target and
 * fsyncs the folder so the rename itself survives. Both remove the new file on failure, and
 * PathExists tells a missing path apart from a failed lookup.
 */
#include "libs/clients/secrets/key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/base/text.h"
#include "libs/base/unique_fd.h"

namespace tyvo::secrets {

namespace {

Error SystemError(std::string_view what, const std::string& path, int code) {
  return Error(Format("%s %s: %s", what, path, std::strerror(code)));
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // A bare name lives in the current folder and "/x" in the root; "keys/a.pem" gives "keys".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string TemporaryName(std::string_view path, SysTime now) {
  // The tick count of `now` makes names written at different instants differ.
  return Format("%s_%d_tmp", path, static_cast<long long>(now.time_since_epoch().count()));
}

Error WriteNewFile(const std::string& path, std::string_view contents, mode_t mode) {
  // O_EXCL fails if the file already exists, and 0600 keeps it owner-only until the final mode is
  // applied after writing.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return SystemError("open", path, errno);
  auto fail = [&](std::string_view what) {
    // errno is captured before the close and unlink, which could overwrite it.
    Error err = SystemError(what, path, errno);
    fd.reset();
    ::unlink(path.c_str());
    return err;
  };
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    // Interrupted writes are retried, and short writes resume at `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  if (::fsync(fd.get()) != 0) return fail("sync");
  // release hands the descriptor to close, so UniqueFd does not close it a second time; a failed
  // close still removes the file.
  if (::close(fd.release()) != 0) {
    Error err = SystemError("close", path, errno);
    ::unlink(path.c_str());
    return err;
  }
  return Error();
}

Error RenameInto(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    Error err = SystemError("rename", from, errno);
    ::unlink(from.c_str());
    return err;
  }
  std::string folder = FolderOf(to);
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return SystemError("open", folder, errno);
  // Syncing the folder makes the new directory entry durable; a failure here leaves the rename
  // itself in place.
  if (::fsync(fd.get()) != 0) return SystemError("sync", folder, errno);
  return Error();
}

Result<bool> PathExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // Only ENOENT means absent; permission and other errors are returned as errors.
  if (errno == ENOENT) return false;
  return SystemError("stat", path, errno);
}

}  // namespace tyvo::secrets
