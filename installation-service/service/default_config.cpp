/*
 * Copies the default agent configuration under the path prefix, but only when the agent's file is
 * known to be missing.
 */
#include "installation-service/service/default_config.h"

#include <sys/stat.h>

#include <cerrno>

#include "installation-service/api/node_config.h"
#include "installation-service/kit/log.h"
#include "installation-service/utils/tools.h"
#include "libs/base/replace_file.h"

namespace tyvo::installation {

void InitSarnNodeDefaultConfig(const std::string& prefix) {
  std::string target = GetPath(prefix, kNodeConfigPath);
  struct stat st {};
  // Only ENOENT counts as missing; an existing file or any other stat failure leaves the target
  // untouched.
  if (::stat(target.c_str(), &st) == 0 || errno != ENOENT) return;
  Result<std::string> content = ReadFileBytes(GetPath(prefix, kDefaultNodeConfigPath));
  if (!content.ok()) {
    kit::LogError(Error(), "%s", content.error());
    return;
  }
  // The folder is everything before the last '/' of the target.
  std::string folder = target.substr(0, target.rfind('/'));
  ::mkdir(folder.c_str(), 0777);  // one level; a failure shows when the file is written
  if (Error error = ReplaceFileDurably(target, *content, 0600); !error.ok()) kit::LogError(Error(), "%s", error);
}

}  // namespace tyvo::installation
