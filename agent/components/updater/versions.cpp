/*
 * Picks the greatest version text in byte order, and turns a node version text into the form the
 * OTA service uses.
 */
#include "agent/components/updater/versions.h"

#include <algorithm>

namespace tyvo::updater {

std::string DetermineLatestVersion(std::vector<std::string> versions) {
  // The early return is needed because max_element on an empty range gives end(), which must not
  // be dereferenced.
  if (versions.empty()) return "";
  return *std::max_element(versions.begin(), versions.end());
}

std::string GetNodeOSVersion(const std::string& version) {
  if (version == "No Version Provided") return "";
  std::string text = version;
  if (!text.empty() && text.front() == 'v') text.erase(0, 1);
  if (std::size_t dash = text.find('-'); dash != std::string::npos) text.resize(dash);
  return text;
}

}  // namespace tyvo::updater
