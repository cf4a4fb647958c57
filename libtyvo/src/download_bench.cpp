// CPU time of the library per MiB of sample data, for a download through the protocol engine
// over a simulated link (a socketpair to the simulated endpoint, unthrottled): in pieces, as a
// stream and as a compressed stream. The library's share is the process's CPU time less the
// simulated endpoint's thread; the transport thread counts as the library's.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "libtyvo/src/comm.h"
#include "testing/endpoint_sim/endpoint_sim.h"
#include "testing/endpoint_sim/seqpacket_link.h"

namespace {

using tyvo::bytes::Bytes;
namespace sim = tyvo::testing::sim;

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

void bench(const char* name, bool streaming, bool compression, size_t size) {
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
  auto link = sim::connect(endpoint, 244);
  tyvo::comm::Comm comm(std::move(link.node), std::move(stats_tx));
  while (!comm.is_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  double best_cpu_ms = 1e300;
  double best_wall_ms = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    const auto cpu_before = process_cpu();
    const auto endpoint_before = link.endpoint->cpu_time();
    const auto wall_before = std::chrono::steady_clock::now();
    auto [tx, rx] = tyvo::cmd::reply_channel<tyvo::endpoint::Sample>();
    comm.get_sample(std::move(tx), 1, false, compression);
    auto received = rx.wait_for(std::chrono::seconds(120));
    const auto wall = std::chrono::steady_clock::now() - wall_before;
    const auto cpu = (process_cpu() - cpu_before) - (link.endpoint->cpu_time() - endpoint_before);
    const auto* sample = received.value ? std::get_if<tyvo::endpoint::Sample>(&*received.value) : nullptr;
    if (sample == nullptr || sample->data != data || sample->status != SAMPLE_STATUS_VALID) {
      std::printf("%s: download failed\n", name);
      return;
    }
    const double mib = static_cast<double>(data.size()) / static_cast<double>(kMiB);
    best_cpu_ms = std::min(best_cpu_ms, std::chrono::duration<double, std::milli>(cpu).count() / mib);
    best_wall_ms = std::min(best_wall_ms, std::chrono::duration<double, std::milli>(wall).count() / mib);
  }
  // At the link's rate a MiB takes 2^20 / rate seconds; the library's share of one core then
  // (a download slower than the link's rate is paced by the library instead).
  const double at_link_rate = best_cpu_ms / 1000.0 / (static_cast<double>(kMiB) / kLinkRate) * 100.0;
  std::printf("%-18s library CPU %7.1f ms/MiB, wall %8.1f ms/MiB (%4.1f%% of a core), %.2f%% of a core at 175 kB/s\n",
              name, best_cpu_ms, best_wall_ms, 100.0 * best_cpu_ms / best_wall_ms, at_link_rate);
}

}  // namespace

// The cost of an engine that waits: its threads look at their stop flags every 10 ms.
void bench_idle() {
  auto endpoint = std::make_shared<sim::EndpointSim>();
  auto [stats_tx, stats_rx] = tyvo::queue::channel<tyvo::endpoint::Stat>(tyvo::transport::kStatsQueueCapacity);
  auto link = sim::connect(endpoint, 244);
  tyvo::comm::Comm comm(std::move(link.node), std::move(stats_tx));
  while (!comm.is_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto cpu_before = process_cpu();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double ms = std::chrono::duration<double, std::milli>(process_cpu() - cpu_before).count() / 2.0;
  std::printf("idle engine        library CPU %7.2f ms per second\n", ms);
}

int main() {
  std::printf("sample download through the engine, sample-like data, best of %d runs\n", kRuns);
  // Each piece costs a round trip, and the transport writes a request only once a 10 ms read
  // wait has passed without input: a smaller sample keeps the run short.
  bench("pieces, 128 KiB", false, false, kMiB / 8);
  bench("stream, 2 MiB", true, false, 2 * kMiB);
  bench("compressed, 2 MiB", true, true, 2 * kMiB);
  bench_idle();
  return 0;
}
