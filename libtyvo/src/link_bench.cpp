// Throughput of the link's hot paths, printed from one run: frame finding and parsing of a long
// stream of replies, and CRC-32. The stream decoder has its own benchmark (decompress_bench).
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

#include "libtyvo/src/crc32.h"
#include "libtyvo/src/exchange.h"
#include "libtyvo/src/packet.h"

namespace {

using tyvo::bytes::Bytes;
constexpr size_t kMiB = size_t{1} << 20;

// Runs `work` (which handles `bytes` bytes) repeatedly for about half a second; MB/s.
double throughput(size_t bytes, const std::function<void()>& work) {
  using Clock = std::chrono::steady_clock;
  work();  // warm up
  size_t runs = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::milliseconds(500)) {
    work();
    ++runs;
    elapsed = Clock::now() - start;
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return static_cast<double>(bytes) * static_cast<double>(runs) / seconds / 1e6;
}

Bytes noise(size_t size) {
  std::mt19937 rng(5);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Replies as the endpoint streams a sample: GETRESP frames with 240 data bytes each.
Bytes reply_stream(size_t size) {
  Bytes stream;
  const Bytes data = noise(240);
  for (uint16_t index = 0; stream.size() < size; ++index) {
    Bytes payload;
    auto pair = [&](uint16_t ctrl, uint16_t val) {
      tyvo::bytes::append_le(payload, ctrl, 2);
      tyvo::bytes::append_le(payload, val, 2);
    };
    pair(tyvo::packet::QOMB_CTL_OPCODE, tyvo::packet::QOMB_OPCODE_GETRESP);
    pair(tyvo::packet::QOMB_CTL_STATUS, tyvo::packet::QOMB_STATUS_STREAM_DATA_OK);
    pair(tyvo::packet::QOMB_CTL_DATA_LENGTH, static_cast<uint16_t>(data.size()));
    tyvo::bytes::append_le(payload, tyvo::packet::QOMB_CTL_DATA, 2);
    payload.insert(payload.end(), data.begin(), data.end());
    Bytes frame = tyvo::packet::Packet::from_pid_and_bytes(0, payload).to_bytes();
    std::swap(frame[frame.size() - 2], frame[frame.size() - 1]);  // the endpoint's checksum order
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

void bench_frames() {
  const Bytes stream = reply_stream(4 * kMiB);
  const double whole = throughput(stream.size(), [&] {
    std::span<const uint8_t> rest(stream);
    for (;;) {
      auto found = tyvo::packet::Packet::from_bytes(rest);
      rest = rest.subspan(found.skip);
      if (!found.packet) break;
      rest = rest.subspan(found.packet->size());
      (void)tyvo::packet::Qomb::from(found.packet->payload);
    }
  });
  std::printf("frame finding + parsing, one buffer          %8.1f MB/s\n", whole);

  constexpr size_t kNotification = 244;
  const double chunked = throughput(stream.size(), [&] {
    tyvo::exchange::Exchange exchange;
    for (size_t offset = 0; offset < stream.size(); offset += kNotification) {
      const size_t n = std::min(kNotification, stream.size() - offset);
      (void)exchange.bytes_received(std::span(stream).subspan(offset, n));
    }
  });
  std::printf("frame finding + parsing, %zu-byte chunks     %8.1f MB/s\n", kNotification, chunked);
}

void bench_crc() {
  const Bytes data = noise(kMiB);
  const double mbs = throughput(data.size(), [&] { (void)tyvo::crc32::compute(data, tyvo::crc32::kIeeePolynomial); });
  std::printf("CRC-32 (table built per call), 1 MiB       %8.1f MB/s\n", mbs);
}

}  // namespace

int main() {
  bench_frames();
  bench_crc();
  return 0;
}
