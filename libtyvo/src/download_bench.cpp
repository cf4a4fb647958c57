// CPU time of the library for a download through the protocol engine over a simulated link (a
// socketpair to the simulated endpoint, unthrottled): in pieces, as a stream and as a
// compressed stream; and the CPU time of an idle connected engine. The library's share is the
// process's CPU time less the simulated endpoint's thread; the transport thread counts as the
// library's. The share of a core at the link's rate is per link byte (both directions, as the
// transport counts them), since a saturated link carries link bytes, not sample bytes.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "libtyvo/src/comm.h"
#include "libtyvo/src/testing/thread_census.h"
#include "testing/endpoint_sim/endpoint_sim.h"
#include "testing/endpoint_sim/seqpacket_link.h"

namespace {

using tyvo::bytes::Bytes;
namespace sim = tyvo::testing::sim;
namespace thread_census = tyvo::thread_census;

constexpr size_t kMiB = size_t{1} << 20;
constexpr int kRuns = 3;
constexpr double kLinkRate = 175e3;  // bytes per second: about the most a real link carries

std::chrono::nanoseconds process_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ns = [](const timeval& tv) { return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec); };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// A vibration-like record: harmonics of one shaft turn with a little sensor noise.
Bytes sample_like(size_t size) {
  Bytes out;
  uint32_t seed = 3;
  for (size_t i = 0; out.size() < size; ++i) {
    const double phase = 6.283185307179586 * static_cast<double>(i % 64) / 64.0;
    seed = seed * 1103515245 + 12345;
    const int jitter = (seed >> 16) % 8 == 0 ? static_cast<int>((seed >> 20) % 3) - 1 : 0;
    const int value = static_cast<int>(800 * std::sin(phase) + 120 * std::sin(5 * phase)) + jitter;
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
  }
  out.resize(size);
  out.back() = 0x5A;
  return out;
}

// The link bytes the transport counted since the last call, both directions.
double link_bytes(tyvo::transport::StatsRx& stats_rx) {
  double bytes = 0;
  for (;;) {
    auto received = stats_rx.try_recv();
    if (received.outcome != tyvo::queue::RecvOutcome::Value) return bytes;
    std::visit([&](const auto& stat) { bytes += stat.count; }, *received.value);
  }
}

// `rate` above 0 paces the endpoint's notifications to that many bytes a second.
void bench(const char* name, bool streaming, bool compression, size_t size, double rate = 0) {
  const Bytes data = sample_like(size);
  sim::EndpointState state;
  if (!streaming) state.trap.stream_version.reset();
  state.piece_size = 232;
  state.stream_chunk_size = 232;
  sim::StoredSample stored;
  stored.timestamp = 1;
  stored.data = data;
  state.samples[1][0] = stored;
  auto endpoint = std::make_shared<sim::EndpointSim>(state);
  sim::Faults shape;
  shape.notification_size = 244;  // notifications as a long-packet link carries them
  endpoint->set_faults(shape);

  auto [stats_tx, stats_rx] = tyvo::queue::channel<tyvo::endpoint::Stat>(tyvo::transport::kStatsQueueCapacity);
  auto link = sim::connect(endpoint, 244, rate);
  tyvo::comm::Comm comm(std::move(link.node), std::move(stats_tx));
  while (!comm.is_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  (void)link_bytes(stats_rx);  // the trap exchange

  double best_cpu_ms = 1e300;
  double best_wall_ms = 1e300;
  double best_cpu_per_link_byte = 1e300;
  double best_share = 1e300;  // CPU time over wall time
  for (int run = 0; run < kRuns; ++run) {
    const auto cpu_before = process_cpu();
    const auto endpoint_before = link.endpoint->cpu_time();
    const auto wall_before = std::chrono::steady_clock::now();
    auto [tx, rx] = tyvo::cmd::reply_channel<tyvo::endpoint::Sample>();
    comm.get_sample(std::move(tx), 1, false, compression);
    auto received = rx.wait_for(std::chrono::seconds(120));
    const auto wall = std::chrono::steady_clock::now() - wall_before;
    const auto cpu = (process_cpu() - cpu_before) - (link.endpoint->cpu_time() - endpoint_before);
    const auto* sample = received.value && received.value->ok() ? &received.value->value() : nullptr;
    if (sample == nullptr || sample->data != data || sample->status != SAMPLE_STATUS_VALID) {
      std::printf("%s: download failed\n", name);
      return;
    }
    const double mib = static_cast<double>(data.size()) / static_cast<double>(kMiB);
    best_cpu_ms = std::min(best_cpu_ms, std::chrono::duration<double, std::milli>(cpu).count() / mib);
    best_wall_ms = std::min(best_wall_ms, std::chrono::duration<double, std::milli>(wall).count() / mib);
    best_cpu_per_link_byte =
        std::min(best_cpu_per_link_byte, std::chrono::duration<double>(cpu).count() / link_bytes(stats_rx));
    best_share = std::min(best_share, std::chrono::duration<double>(cpu) / wall);
  }
  if (rate > 0) {
    std::printf(
        "%-18s library CPU %7.1f ms/MiB, wall %8.1f ms/MiB: %.2f%% of a core while the link carries "
        "%.0f kB/s\n",
        name, best_cpu_ms, best_wall_ms, 100.0 * best_share, rate / 1000.0);
    return;
  }
  // A saturated link carries kLinkRate link bytes a second; the library's share of one core then.
  const double at_link_rate = best_cpu_per_link_byte * kLinkRate * 100.0;
  const double sample_rate = static_cast<double>(kMiB) / (best_wall_ms / 1000.0) / 1000.0;
  std::printf(
      "%-18s library CPU %7.1f ms/MiB, wall %8.1f ms/MiB (%6.1f kB/s of sample), "
      "%.2f%% of a core at 175 kB/s of link bytes\n",
      name, best_cpu_ms, best_wall_ms, sample_rate, at_link_rate);
}

// The cost of a connected engine that waits for work: the CPU time of its own threads (the
// comm thread and the transport's), after the trap exchange has settled.
void bench_idle() {
  auto endpoint = std::make_shared<sim::EndpointSim>();
  auto [stats_tx, stats_rx] = tyvo::queue::channel<tyvo::endpoint::Stat>(tyvo::transport::kStatsQueueCapacity);
  auto link = sim::connect(endpoint, 244);
  const std::set<int> before = thread_census::thread_ids();
  tyvo::comm::Comm comm(std::move(link.node), std::move(stats_tx));
  while (!comm.is_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::set<int> engine_threads = thread_census::threads_since(before);
  constexpr int kSeconds = 5;
  const auto cpu_before = thread_census::threads_cpu(engine_threads);
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const auto cpu = thread_census::threads_cpu(engine_threads) - cpu_before;
  std::printf("idle engine        CPU of its %zu threads %7.4f ms per second\n", engine_threads.size(),
              std::chrono::duration<double, std::milli>(cpu).count() / kSeconds);
}

}  // namespace

// With an argument, only the measurements whose name starts with it (for a profiler).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto chosen = [&](const char* name) { return std::string(name).rfind(only, 0) == 0; };
  std::printf("sample download through the engine, sample-like data, best of %d runs\n", kRuns);
  // Each piece costs a round trip: a smaller sample keeps the run short.
  if (chosen("pieces")) bench("pieces, 128 KiB", false, false, kMiB / 8);
  if (chosen("stream")) bench("stream, 2 MiB", true, false, 2 * kMiB);
  if (chosen("compressed")) bench("compressed, 2 MiB", true, true, 2 * kMiB);
  // The link's real pace: the engine's threads wake for every notification.
  if (chosen("paced")) bench("paced compressed", true, true, kMiB, kLinkRate);
  if (chosen("idle")) bench_idle();
  return 0;
}
