// A sample download end to end through the C interface on the simulated world, link rate
// unthrottled: the CPU time of the library's threads per MiB and per link byte, the process's
// peak memory, and what the threads use while the link idles, in piece mode and in compressed
// stream mode. The library's threads are those that appear once the endpoint exists
// (connection, comm and socket threads) plus the calling thread; the engine's threads (comm
// and socket) are those that appear once the connection thread runs.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "libtyvo/src/testing/ffi_world.h"
#include "libtyvo/src/testing/thread_census.h"
#include "testing/dbus_bus/private_bus.h"

namespace {

using namespace tyvo::ffi_test;
namespace thread_census = tyvo::thread_census;

constexpr size_t kSampleSize = 1 << 20;  // one MiB per download
constexpr double kLinkRate = 175e3;      // link bytes per second: about the most a real link carries

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds(std::chrono::nanoseconds ns) { return std::chrono::duration<double>(ns).count(); }

uint64_t link_bytes(Endpoint* endpoint) {
  const EndpointStats stats = endpoint_get_stats(endpoint);
  return stats.total_bytes_received + stats.total_bytes_sent;
}

void run(const char* name, bool stream, bool compression, int downloads) {
  WorldOptions options;
  options.timing = {};  // the production intervals: the threads' own overhead as on a node
  if (!stream) options.state.trap.stream_version.reset();
  options.state.samples[1][0] = sim::StoredSample{};
  options.state.samples[1][0]->timestamp = 1;
  options.state.samples[1][0]->data = wave(kSampleSize);
  World world(options);
  const std::set<int> before = thread_census::thread_ids();
  Endpoint* endpoint = adapter_new_endpoint(world.adapter, kAddress);
  const std::set<int> before_engine = thread_census::thread_ids();  // the connection thread is up
  if (endpoint == nullptr || !eventually([&] { return endpoint_is_ready(endpoint); })) {
    std::printf("%s: endpoint not ready\n", name);
    endpoint_free(endpoint);
    return;
  }
  std::set<int> library = thread_census::threads_since(before);
  library.insert(static_cast<int>(gettid()));
  const std::set<int> engine = thread_census::threads_since(before_engine);

  // What the threads use while the link idles, per second.
  constexpr int kIdleSeconds = 3;
  const auto library_idle_start = thread_census::threads_cpu(library);
  const auto engine_idle_start = thread_census::threads_cpu(engine);
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const double library_idle = seconds(thread_census::threads_cpu(library) - library_idle_start) / kIdleSeconds;
  const double engine_idle = seconds(thread_census::threads_cpu(engine) - engine_idle_start) / kIdleSeconds;

  const uint64_t link_before = link_bytes(endpoint);
  const auto cpu_start = thread_census::threads_cpu(library);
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
  const double cpu = seconds(thread_census::threads_cpu(library) - cpu_start);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  // The connection thread moves the byte counts into the counters after each event pass (at
  // most five idle periods long): wait for the pass after the last download.
  const uint64_t link_at_end = link_bytes(endpoint);
  eventually([&] { return link_bytes(endpoint) != link_at_end; }, std::chrono::seconds(6));
  const double link = static_cast<double>(link_bytes(endpoint) - link_before);
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf(
      "%-18s %5.2f MiB in %6.2f s wall (%7.1f kB/s of sample); library CPU %7.3f s/MiB; link %.0f bytes; "
      "CPU at 175 kB/s of link bytes: %.2f%% of a core\n",
      name, mib, wall, static_cast<double>(bytes) / wall / 1000.0, cpu / mib, link, 100.0 * cpu / link * kLinkRate);
  std::printf("%-18s idle: library %.4f ms per second, engine's %zu threads %.4f ms per second; peak RSS %ld KiB\n", "",
              1000.0 * library_idle, engine.size(), 1000.0 * engine_idle, peak_rss_kib());
  endpoint_free(endpoint);
}

}  // namespace

// With an argument, only the measurements whose name starts with it (for a profiler).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto chosen = [&](const char* name) { return std::string(name).rfind(only, 0) == 0; };
  tyvo::testing::PrivateBus bus;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  // Piece mode makes one exchange per 200 bytes, so one download is enough to measure.
  if (chosen("pieces")) run("pieces", false, false, 1);
  if (chosen("compressed")) run("compressed stream", true, true, 4);
  return 0;
}
