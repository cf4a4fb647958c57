/*
 * Copies one file into another through a 64 KiB buffer: CopyFileContents opens both ends,
 * CopyBytes moves the bytes until end of file, then the destination is synced and both descriptors
 * are closed, keeping only the first error met.
 */
#include "agent/utils/copy_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "agent/utils/write_all.h"

namespace tyvo::utils {

namespace {

Error CopyBytes(int from, const std::string& source, int to, const std::string& destination) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t got = ::read(from, buf, sizeof(buf));
    // An interrupted read is retried rather than reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError("read", source, errno);
    if (got == 0) return Error();
    Error err = WriteAll(to, buf, static_cast<std::size_t>(got), destination);
    if (!err.ok()) return err;
  }
}

}  // namespace

Error CopyFileContents(const std::string& source, const std::string& destination) {
  // The source is opened first, so a missing source never creates the destination.
  int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return SystemError("open", source, errno);
  int to = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (to < 0) {
    // The error is built before close, which may change errno.
    Error err = SystemError("open", destination, errno);
    ::close(from);
    return err;
  }
  Error err = CopyBytes(from, source, to, destination);
  if (err.ok() && ::fsync(to) != 0) err = SystemError("sync", destination, errno);
  ::close(from);
  if (::close(to) != 0 && err.ok()) err = SystemError("close", destination, errno);
  return err;
}

}  // namespace tyvo::utils
