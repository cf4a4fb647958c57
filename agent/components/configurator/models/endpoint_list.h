// The checks a new endpoint list from the cloud passes before it replaces the configured one.
#pragma once

#include <vector>

#include "agent/components/configurator/models/remote_config.h"
#include "libs/base/error.h"

namespace tyvo::configurator::models {

// Entry by entry, first failure first:
// 1. the address is a hardware address; a "ble" entry's must be the six-octet colon form the
//    endpoint library opens ("invalid endpoints file: malformed mac address: %s");
// 2. no earlier entry has the same address, letter case aside ("duplicated endpoint arrived in
//    configuration %s");
// 3. no earlier entry has the same number ("duplicated endpoint arrived in configuration %v");
// 4. the device id is 0; 5. the device type is "ble";
// 6. the device configuration passes its rules (the rule's message).
Error CheckEndpointList(const std::vector<EndpointData>& endpoints);

}  // namespace tyvo::configurator::models
