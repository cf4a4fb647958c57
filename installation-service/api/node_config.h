// The agent's TOML file rewritten from the installation configuration.
#pragma once

#include <string>

#include "installation-service/models/config.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"
#include "libs/storage/storage.h"

namespace tyvo::installation {

inline constexpr char kNodeConfigPath[] = "/data/sarn_node/sarn_node.toml";
inline constexpr char kNodeDatabasePath[] = "/data/sarn_node/sarn_node.db";

// Reads the agent's file, sets the cloud settings and endpoint list of the stored
// configuration, and replaces the file (0600) with text that reads back. Other keys keep their
// values, and keys keep their spelling.
Error UpdateNodeConfig(storage::Storage& store, const std::string& prefix, const logging::Logger& log);

}  // namespace tyvo::installation
