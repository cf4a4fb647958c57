#include "agent/components/mqtt_manager/watchdog_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "libs/base/text.h"
#include "libs/base/unique_fd.h"

namespace tyvo::mqtt_manager {

Error RenewWatchdogFile(const std::string& path) {
  // The file lives in a world-writable folder: a link planted there must not redirect us.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (fd.get() < 0) return Error(Format("open %s: %s", path, std::strerror(errno)));
  if (futimens(fd.get(), nullptr) != 0) return Error(Format("touch %s: %s", path, std::strerror(errno)));
  return {};
}

}  // namespace tyvo::mqtt_manager
