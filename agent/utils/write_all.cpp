/*
 * Formats file errors as "op path: reason" and writes a buffer completely to a descriptor.
 */
#include "agent/utils/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/base/text.h"

namespace tyvo::utils {

Error SystemError(const char* op, const std::string& path, int err) {
  return Error(Format("%s %s: %s", op, path, std::strerror(err)));
}

Error WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    // An interrupted write is retried from the same position. A partial one advances past the
    // bytes written.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return SystemError("write", path, errno);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return Error();
}

}  // namespace tyvo::utils
