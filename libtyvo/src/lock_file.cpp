/*
 * Holds a named exclusive lock as an open descriptor: acquire opens, checks and flocks the file,
 * and destroying the owning Lock closes the descriptor, which releases the flock.
 */
#include "libtyvo/src/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tyvo::lock_file {

ValueOrError<Lock, std::string> Lock::acquire(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/tyvo_" + name + ".lock";
  // No O_TRUNC: another holder's file must not change under it; no links: /tmp is shared.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return path + ": " + std::strerror(errno);
  // Owning fd from here on means every failure return below closes it through the destructor.
  Lock lock(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return path + ": not a plain file with one link";
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return "cannot acquire an exclusive lock of " + name;
  return lock;
}

Lock::~Lock() {
  // A moved-from Lock holds -1, so only the last owner closes.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tyvo::lock_file
