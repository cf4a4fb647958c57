// The CPU time of this whole process, for the tests and benchmarks that hold code to a CPU
// budget: every thread counts (the code's own, its libraries', the storage's), not the wall time.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <chrono>

namespace tyvo::testing {

// User and system time together, from the process's CPU clock (to the nanosecond).
inline std::chrono::nanoseconds ProcessCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The kernel's share alone (system calls, page faults), from getrusage (to the microsecond).
inline std::chrono::nanoseconds ProcessSystemCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_stime.tv_sec) + std::chrono::microseconds(usage.ru_stime.tv_usec);
}

}  // namespace tyvo::testing
