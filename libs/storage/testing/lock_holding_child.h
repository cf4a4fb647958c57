// A lock held by another process, for the tests that show a second opener is refused.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace tyvo::storage::testing {

// A forked child that takes a lock (any kind, through `take`) and holds it until this object
// is destroyed; the lock then goes with the child.
class LockHoldingChild {
 public:
  explicit LockHoldingChild(const std::function<bool()>& take) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      char byte = take() ? 1 : 0;
      (void)!write(ready[1], &byte, 1);
      (void)!read(release[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char byte = 0;
    locked_ = read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
  }
  ~LockHoldingChild() {
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  LockHoldingChild(const LockHoldingChild&) = delete;
  LockHoldingChild& operator=(const LockHoldingChild&) = delete;

  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace tyvo::storage::testing
