// The node's network set-up for the installation configuration: a Wi-Fi connection through
// NetworkManager or a wpa_supplicant network block, a cellular connection, and the hotspot.
#pragma once

#include <string>

#include "installation-service/models/config.h"
#include "installation-service/utils/tools.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::installation {

inline constexpr char kWpaSupplicantPath[] = "/data/network/wpa_supplicant.conf";
inline constexpr char kHotspotScriptPath[] = "/etc/toggle_access_point.sh";
inline constexpr char kCellularConnection[] = "cellular";

// Nodes whose stored node id contains "MOXA" are set up through NetworkManager.
bool IsMoxaNode(const Config& config);

Error UpdateWifiCredentials(const Config& config, const std::string& prefix, const Tools& tools);
Error ActivateCellular(const Config& config, const Tools& tools);
// Runs the hotspot script with `argument`; a failure is tried once more at once.
Error ToggleHotspot(const logging::Logger& log, const std::string& prefix, const std::string& argument,
                    const Tools& tools, bool retried = false);

// The network block printed by wpa_passphrase, without the line holding the plain passphrase,
// with the SSID in hex form when wpa_supplicant would read part of it as a comment. Fails when
// the block does not have the expected shape.
Result<std::string> NetworkBlock(const std::string& printed, const std::string& ssid);

}  // namespace tyvo::installation
