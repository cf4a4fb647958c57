/*
 * Extracts the hardware version from release-file text line by line, and reads that file, falling
 * back to "unknown" when it cannot.
 */
#include "agent/components/node_state/hw_version.h"

#include "libs/base/replace_file.h"

namespace tyvo::node_state {

std::string ParseHWVersion(std::string_view release_text) {
  constexpr std::string_view kMarker = "NODE_HW=";
  std::size_t start = 0;
  // The <= bound also visits a last line with no trailing newline, and runs once for empty text.
  while (start <= release_text.size()) {
    std::size_t end = release_text.find('\n', start);
    if (end == std::string_view::npos) end = release_text.size();
    std::string_view line = release_text.substr(start, end - start);
    if (std::size_t at = line.find(kMarker); at != std::string_view::npos) {
      std::string_view rest = line.substr(at + kMarker.size());
      // When find returns npos the rest of the line is kept, so "NODE_HW=" alone yields an empty
      // string.
      return std::string(rest.substr(0, rest.find(kMarker)));
    }
    start = end + 1;
  }
  return kUnknownHWVersion;
}

std::string ReadHWVersion(const std::string& path) {
  Result<std::string> text = ReadFileBytes(path);
  if (!text.ok()) return kUnknownHWVersion;
  return ParseHWVersion(*text);
}

}  // namespace tyvo::node_state
