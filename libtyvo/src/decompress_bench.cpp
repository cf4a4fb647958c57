// Stream decoder speed in MB/s of decoded output, on data of every shape an endpoint sends:
// noise (literals only), zeros (the longest back-references), runs of repeated bytes, and a
// periodic vibration record. Compressible data must decode at least as fast as noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "libtyvo/src/decompress.h"
#include "testing/heatshrink_encoder/heatshrink_encoder.h"

namespace {

using tyvo::bytes::Bytes;
constexpr size_t kSize = size_t{1} << 20;

Bytes noise() {
  std::mt19937 rng(5);
  Bytes out(kSize);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes zeros() { return Bytes(kSize, 0); }

// Runs of one byte value, 1 to 40 bytes long.
Bytes runs() {
  std::mt19937 rng(9);
  Bytes out;
  while (out.size() < kSize) out.insert(out.end(), 1 + rng() % 40, static_cast<uint8_t>(rng()));
  out.resize(kSize);
  return out;
}

// Harmonics of one shaft turn with occasional one-step sensor noise, 16-bit little-endian.
Bytes periodic() {
  std::mt19937 rng(11);
  Bytes out;
  constexpr double kTwoPi = 6.283185307179586;
  for (size_t i = 0; out.size() < kSize; ++i) {
    const double phase = kTwoPi * static_cast<double>(i % 64) / 64.0;
    const int jitter = rng() % 8 == 0 ? static_cast<int>(rng() % 3) - 1 : 0;
    const int value = static_cast<int>(800 * std::sin(phase) + 120 * std::sin(5 * phase)) + jitter;
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
  }
  out.resize(kSize);
  return out;
}

void BM_Decode(benchmark::State& state, Bytes (*make)()) {
  const Bytes data = make();
  const Bytes compressed = tyvo::testing::heatshrink::encode(data);
  // As the engine calls it: the sample's header tells the decoded size.
  auto decode = [&] {
    return tyvo::decompress::decompress_buffer(compressed, tyvo::decompress::kMaxOutput, data.size());
  };
  const auto check = decode();
  if (!check || *check != data) {
    state.SkipWithError("round trip failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["compressed_%"] = 100.0 * static_cast<double>(compressed.size()) / static_cast<double>(data.size());
}
BENCHMARK_CAPTURE(BM_Decode, noise, noise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, zeros, zeros)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, runs, runs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, periodic, periodic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
