// The settings one configured endpoint starts with: the node's defaults, the node-wide sampling
// keys and whatever valid parts the entry's deviceConfig brings.
#pragma once

#include <optional>

#include "agent/components/collector/acquisition/common/settings.h"
#include "agent/components/configurator/models/device_config.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::node {

// Every part of `requested` that is absent, incomplete or invalid keeps its default; numbers too
// large for their 16-bit field become 65535 and negative ones 0, each with a warning line.
acquisition::PerEpCFG BuildEndpointSettings(const std::optional<configurator::models::DeviceConfig>& requested,
                                            const acquisition::EndpointCfg& node_wide, const logging::Logger& log);

}  // namespace tyvo::node
