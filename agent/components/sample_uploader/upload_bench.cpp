// What it costs to make the bytes of a sample's two roads to the cloud, for vibration samples of
// 166,664 bytes (4 s at 20,833 Hz, 16 bits):
//
//   EndpointSample: one sample gzipped, its MD5 and the Protocol Buffers message
//   SessionPackage40: a session package of 40 such samples (each gzipped, with its MD5)
//
// Time per message and throughput over the raw sample bytes; the messages' sizes as counters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "agent/components/packer/buffers/session_package.h"
#include "agent/components/sample_uploader/endpoint_sample.h"

namespace tyvo::sample_uploader {
namespace {

constexpr std::size_t kSampleBytes = 166'664;
constexpr double kRate = 20'833;

// A machine's vibration: a shaft line, two harmonics and sensor noise, as 16-bit readings.
acquisition::Bytes Vibration(std::uint32_t seed) {
  acquisition::Bytes data(kSampleBytes);
  std::uint32_t noise = seed;
  for (std::size_t i = 0; i < kSampleBytes / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    noise = noise * 1664525u + 1013904223u;
    const double value = 4000 * std::sin(2 * M_PI * 49.7 * t) + 1500 * std::sin(2 * M_PI * 99.4 * t + 0.3) +
                         600 * std::sin(2 * M_PI * 1234.0 * t) + static_cast<double>(noise >> 24) - 128;
    const auto reading = static_cast<std::int16_t>(std::lround(value));
    data[2 * i] = static_cast<std::uint8_t>(reading & 0xff);
    data[2 * i + 1] = static_cast<std::uint8_t>((reading >> 8) & 0xff);
  }
  return data;
}

acquisition::Sample VibrationSample(std::uint32_t seed) {
  acquisition::Sample sample;
  sample.Type = acquisition::kSensorVibration;
  sample.Sensor = 0;
  sample.Freq = static_cast<float>(kRate);
  sample.Time = timestamp::Timestamp::FromUnix(1700000000 + seed);
  sample.Data = Vibration(seed);
  return sample;
}

acquisition::EndpointInfo Info() {
  acquisition::EndpointInfo info;
  info.Revisions = {{"main", "tyvo_ep2", "3.1.0"}};
  return info;
}

void EndpointSample(benchmark::State& state) {
  const acquisition::Sample sample = VibrationSample(1);
  const acquisition::EndpointInfo info = Info();
  const SampleSource source{&sample, "AA:BB:CC:DD:EE:01", 1, &info, timestamp::Timestamp::FromUnix(1700000005)};
  const NodeDescription node{"node-bench", "2.0.0", "Linux 5.15", 3600};
  std::size_t encoded_bytes = 0;
  for (auto _ : state) {
    Result<std::string> encoded = Serialize(source, node);
    if (!encoded.ok()) {
      state.SkipWithError(encoded.error().message().c_str());
      break;
    }
    encoded_bytes = encoded->size();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSampleBytes));
  state.counters["message_bytes"] = static_cast<double>(encoded_bytes);
}
BENCHMARK(EndpointSample)->Unit(benchmark::kMillisecond)->UseRealTime();

void SessionPackage40(benchmark::State& state) {
  constexpr int kSamples = 40;
  std::vector<acquisition::Sample> samples;
  for (int i = 0; i < kSamples; ++i) samples.push_back(VibrationSample(static_cast<std::uint32_t>(i + 1)));
  const acquisition::EndpointInfo info = Info();
  std::vector<session_package::PackageSample> container;
  for (int i = 0; i < kSamples; ++i) {
    container.push_back({"AA:BB:CC:DD:EE:" + std::to_string(10 + i % 10), i % 10 + 1, &samples[i], &info});
  }
  const session_package::NodeIdentity node{"node-bench", "2.0.0", "Linux 5.15"};
  std::size_t package_bytes = 0;
  for (auto _ : state) {
    Result<std::string> package =
        session_package::Serialize(container, node, timestamp::Timestamp::FromUnix(1700000020));
    if (!package.ok()) {
      state.SkipWithError(package.error().message().c_str());
      break;
    }
    package_bytes = package->size();
    benchmark::DoNotOptimize(package);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSamples * kSampleBytes));
  state.counters["package_bytes"] = static_cast<double>(package_bytes);
}
BENCHMARK(SessionPackage40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tyvo::sample_uploader

BENCHMARK_MAIN();
