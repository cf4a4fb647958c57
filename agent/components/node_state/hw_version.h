// The node's hardware version, from the release file the node image carries.
#pragma once

#include <string>
#include <string_view>

namespace tyvo::node_state {

inline constexpr const char* kDefaultVersionFile = "/etc/corvane_version";
inline constexpr const char* kUnknownHWVersion = "unknown";

// The text after "NODE_HW=" on the first line holding it (up to a further "NODE_HW=", not
// trimmed); "unknown" when no line holds it.
std::string ParseHWVersion(std::string_view release_text);

// ParseHWVersion of the file; "unknown" when it cannot be read.
std::string ReadHWVersion(const std::string& path);

}  // namespace tyvo::node_state
