// Outside programs of the installation service, started directly (never through a shell) with
// their arguments one by one, each bounded by a time-out.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::installation {

class Tools {
 public:
  explicit Tools(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  // The program's standard output. Fails when it cannot be started, when it ends with a status
  // other than 0 ("exit status %d") or when it outlives the time-out (it is killed then).
  Result<std::string> Run(const std::vector<std::string>& argv) const;

 private:
  std::chrono::milliseconds timeout_;
};

// "%s%s": the paths prefix, then an absolute path of the node's file system.
std::string GetPath(std::string_view prefix, std::string_view path);

// Line feeds at the end removed, then a leading "v", then everything from the first "-" on.
std::string TrimAppVersion(std::string version);

}  // namespace tyvo::installation
