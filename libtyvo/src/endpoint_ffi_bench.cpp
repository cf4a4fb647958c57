// A sample download end to end through the C interface on the simulated world, link rate
// unthrottled: the CPU time of the library's threads per MiB and the process's peak memory,
// in piece mode and in compressed stream mode. The library's threads are those that appear
// once the endpoint exists (connection, comm and socket threads) plus the calling thread.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "libtyvo/src/endpoint_ffi_test_support.h"
#include "testing/dbus_bus/private_bus.h"

namespace {

using namespace tyvo::ffi_test;

constexpr size_t kSampleSize = 1 << 20;  // one MiB per download

// CPU seconds used so far by each thread of the process.
std::map<int, double> thread_cpu() {
  std::map<int, double> cpu;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      std::string field;
      double utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
      }
      cpu[std::atoi(entry->d_name)] = (utime + stime) / tick;
    }
    closedir(dir);
  }
  return cpu;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void run(const char* name, bool stream, bool compression, int downloads) {
  WorldOptions options;
  options.timing = {};  // the production intervals: the threads' own overhead as on a node
  if (!stream) options.state.trap.stream_version.reset();
  options.state.samples[1][0] = sim::StoredSample{};
  options.state.samples[1][0]->timestamp = 1;
  options.state.samples[1][0]->data = wave(kSampleSize);
  World world(options);
  const std::set<int> before = [] {
    std::set<int> ids;
    for (const auto& [id, cpu] : thread_cpu()) ids.insert(id);
    return ids;
  }();
  Endpoint* endpoint = world.ready_endpoint();
  if (endpoint == nullptr) {
    std::printf("%s: endpoint not ready\n", name);
    return;
  }
  const int self = static_cast<int>(gettid());
  auto library_cpu = [&] {
    double sum = 0;
    for (const auto& [id, cpu] : thread_cpu()) {
      if (!before.count(id) || id == self) sum += cpu;
    }
    return sum;
  };
  // What the library's threads use while the link idles, per second.
  double cpu_start = library_cpu();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double idle_per_second = (library_cpu() - cpu_start) / 3;
  cpu_start = library_cpu();
  const auto wall_start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (int i = 0; i < downloads; ++i) {
    uint8_t status = 0xFF;
    Sample* sample = endpoint_get_sample(endpoint, 1, true, compression, 600000, &status);
    if (sample == nullptr || sample->status != SAMPLE_STATUS_VALID) {
      std::printf("%s: download failed (status %d)\n", name, status);
      sample_free(sample);
      endpoint_free(endpoint);
      return;
    }
    bytes += sample->data_length;
    sample_free(sample);
  }
  const double cpu = library_cpu() - cpu_start;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double mib = static_cast<double>(bytes) / (1 << 20);
  const EndpointStats stats = endpoint_get_stats(endpoint);
  // At 175 kB/s of link bytes, the share of one core the library needs.
  const double link_bytes = static_cast<double>(stats.total_bytes_received + stats.total_bytes_sent);
  const double cpu_per_link_byte = cpu / link_bytes;
  std::printf("%-18s %6.2f MiB in %6.2f s wall; library CPU %7.3f s/MiB; link %.0f bytes; "
              "CPU at 175 kB/s: %.2f%% of a core; idle %.2f%% of a core; peak RSS %ld KiB\n",
              name, mib, wall, cpu / mib, link_bytes, 100.0 * cpu_per_link_byte * 175000.0, 100.0 * idle_per_second,
              peak_rss_kib());
  endpoint_free(endpoint);
}

}  // namespace

int main() {
  tyvo::testing::PrivateBus bus;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  // Piece mode makes one exchange per 200 bytes, so one download is enough to measure.
  run("pieces", false, false, 1);
  run("compressed stream", true, true, 4);
  return 0;
}
