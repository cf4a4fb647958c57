// The process's own diagnostic variables, read from /proc: its command line and its memory.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tyvo::status {

// The arguments the process was started with.
std::vector<std::string> CommandLine();

// Memory figures of /proc/self/status in bytes ("VmRSS", "VmSize", "VmPeak", "VmHWM", "VmData",
// "VmStk") and the number of threads ("Threads"); figures the kernel does not give are left out.
nlohmann::ordered_json MemoryStats();

}  // namespace tyvo::status
