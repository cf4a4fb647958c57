/*
 * Runs outside programs with the time-out fixed at construction and turns a failed exit into an
 * error. The file also holds two text helpers: one joins paths by plain concatenation and one
 * trims version strings.
 */
#include "installation-service/utils/tools.h"

#include "libs/base/run_command.h"
#include "libs/base/text.h"

namespace tyvo::installation {

Result<std::string> Tools::Run(const std::vector<std::string>& argv) const {
  Result<CommandResult> result = RunCommand(argv, timeout_);
  if (!result.ok()) return result.error();
  if (!result->succeeded()) return Error(Format("exit status %d", result->exit_status));
  return std::move(result->output);
}

std::string GetPath(std::string_view prefix, std::string_view path) { return Format("%s%s", prefix, path); }

// Example: "v1.4.2-rc1\n\n" loses both line feeds, then the "v", then "-rc1", which gives "1.4.2".
// Only one leading "v" is removed.
std::string TrimAppVersion(std::string version) {
  while (!version.empty() && version.back() == '\n') version.pop_back();
  if (version.starts_with('v')) version.erase(0, 1);
  if (std::size_t dash = version.find('-'); dash != std::string::npos) version.resize(dash);
  return version;
}

}  // namespace tyvo::installation
