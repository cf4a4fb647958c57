// How the updater compares and reads version texts.
#pragma once

#include <string>
#include <vector>

namespace tyvo::updater {

// The latest of the versions: "" for none, otherwise the greatest in plain byte order. Versions
// are compared as texts on purpose, so "9" counts as later than "10".
std::string DetermineLatestVersion(std::vector<std::string> versions);

// The node's version as the OTA service names it: "" for "No Version Provided"; otherwise one
// leading "v" dropped and only the part before the first "-" kept ("v1.2.0-rc1" gives "1.2.0").
std::string GetNodeOSVersion(const std::string& version);

}  // namespace tyvo::updater
