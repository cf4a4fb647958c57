/*
 * Reads diagnostics from procfs: the process's command line as a list of arguments, and a few
 * memory sizes plus the thread count from /proc/self/status. If a file cannot be opened, its read
 * loop never runs and the result is empty: an empty list or an empty JSON object.
 */
#include "agent/components/status/process_vars.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

namespace tyvo::status {

std::vector<std::string> CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

nlohmann::ordered_json MemoryStats() {
  static const char* const kSizes[] = {"VmData", "VmHWM", "VmPeak", "VmRSS", "VmSize", "VmStk"};
  // std::map keeps the names sorted, so "Threads" comes before the "Vm" names in the JSON.
  std::map<std::string, std::uint64_t> found;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::istringstream value(line.substr(colon + 1));
    std::uint64_t number = 0;
    // Lines whose value does not start with a number are skipped.
    if (!(value >> number)) continue;
    for (const char* size : kSizes) {
      // For example, "VmRSS:  2048 kB" becomes 2097152 bytes.
      if (name == size) found[name] = number * 1024;  // the kernel gives kB
    }
    if (name == "Threads") found[name] = number;
  }
  // Starts as an object, so that when nothing matches the result is {} rather than null.
  nlohmann::ordered_json stats = nlohmann::ordered_json::object();
  for (const auto& [name, number] : found) stats[name] = number;
  return stats;
}

}  // namespace tyvo::status
