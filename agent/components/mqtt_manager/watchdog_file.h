// The file a watchdog outside the agent watches: its times are renewed after every confirmed
// publish of samples.
#pragma once

#include <string>

#include "libs/base/error.h"

namespace tyvo::mqtt_manager {

// Sets the access and modification times of the file at `path` to now, creating it empty
// (0644 before the umask) when missing. A symbolic link at `path` is not followed: it fails.
Error RenewWatchdogFile(const std::string& path);

}  // namespace tyvo::mqtt_manager
