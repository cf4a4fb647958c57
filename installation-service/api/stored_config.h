// The stored installation configuration: bucket "installation", key "config", as JSON.
#pragma once

#include "installation-service/models/config.h"
#include "libs/base/error.h"
#include "libs/storage/storage.h"

namespace tyvo::installation {

inline constexpr char kConfigBucket[] = "installation";
inline constexpr char kConfigKey[] = "config";

// The stored configuration; an empty one when nothing is stored.
Result<Config> GetInstallConfigFromStorage(storage::Storage& store);

}  // namespace tyvo::installation
