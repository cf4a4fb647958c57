// Helpers shared by the storage tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <leveldb/db.h>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::storage::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
using TempDir = tyvo::testing::TempFolder;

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

// Every key and value of a LevelDB folder, read with LevelDB directly (empty when it cannot
// be opened).
inline std::map<std::string, std::string> RawLevelDbContents(const std::string& folder) {
  leveldb::DB* raw = nullptr;
  std::map<std::string, std::string> out;
  if (!leveldb::DB::Open(leveldb::Options(), folder, &raw).ok()) return out;
  std::unique_ptr<leveldb::DB> db(raw);
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) out[it->key().ToString()] = it->value().ToString();
  return out;
}

}  // namespace tyvo::storage::testing
