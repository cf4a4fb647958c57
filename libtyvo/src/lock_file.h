// The per-address lock file that keeps two endpoint objects on one node (in any process)
// from working on the same endpoint. Holding the open file holds the lock; the file itself
// is never deleted.
#pragma once

#include <string>

#include "libtyvo/common/value_or_error.h"

namespace tyvo::lock_file {

class Lock {
 public:
  // Opens "<directory>/tyvo_<name>.lock" without truncating it and without following a
  // symbolic link, checks it is a plain file with one link, and takes an exclusive
  // non-blocking flock. The failure text says why.
  static ValueOrError<Lock, std::string> acquire(const std::string& directory, const std::string& name);

  ~Lock();
  Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  explicit Lock(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace tyvo::lock_file
