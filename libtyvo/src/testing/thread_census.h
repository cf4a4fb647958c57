// The process's threads as the kernel lists them, and the CPU time each has used, for tests
// that check threads are joined and for benchmarks that charge CPU time to the threads that
// did the work.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace tyvo::thread_census {

// The ids of the process's threads.
inline std::set<int> thread_ids() {
  std::set<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
    }
    closedir(dir);
  }
  return ids;
}

// The threads created since `before` was taken.
inline std::set<int> threads_since(const std::set<int>& before) {
  std::set<int> ids;
  for (int id : thread_ids()) {
    if (!before.count(id)) ids.insert(id);
  }
  return ids;
}

// The scheduler's own counts for a thread of this process: CPU time to the nanosecond and the
// number of times it was put on a CPU (each wake-up counts). Zero once the thread is gone.
struct SchedStat {
  std::chrono::nanoseconds cpu{0};
  long long runs = 0;
};

inline SchedStat sched_stat(int id) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(id) + "/schedstat");
  long long ns = 0;
  long long waited_ns = 0;
  SchedStat stat;
  if (schedstat >> ns >> waited_ns >> stat.runs) stat.cpu = std::chrono::nanoseconds(ns);
  return stat;
}

// Their sums over `ids`.
inline SchedStat sched_stat(const std::set<int>& ids) {
  SchedStat sum;
  for (int id : ids) {
    const SchedStat one = sched_stat(id);
    sum.cpu += one.cpu;
    sum.runs += one.runs;
  }
  return sum;
}

inline std::chrono::nanoseconds threads_cpu(const std::set<int>& ids) { return sched_stat(ids).cpu; }

}  // namespace tyvo::thread_census
