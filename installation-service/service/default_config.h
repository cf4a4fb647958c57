// The agent's default configuration, copied into place when the agent has no file yet.
#pragma once

#include <string>

namespace tyvo::installation {

inline constexpr char kDefaultNodeConfigPath[] = "/etc/sarn_node/sarn_node.toml.default";

// When prefix + the agent's file is missing, copies the default file there (0600, through a
// flushed temporary file). Failures are logged; the service runs on.
void InitSarnNodeDefaultConfig(const std::string& prefix);

}  // namespace tyvo::installation
