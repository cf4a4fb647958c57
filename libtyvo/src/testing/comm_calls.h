// For the engine's tests: sample-like data, stored samples, and calls that wait for a
// command's outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/comm.h"
#include "testing/endpoint_sim/endpoint_state.h"

namespace tyvo::comm_test {

using namespace std::chrono_literals;
using bytes::Bytes;
using reply::WaitOutcome;
namespace sim = testing::sim;

inline constexpr auto kPatience = 20s;   // for answers that must come (sanitizer builds are slow)
inline constexpr auto kSilence = 150ms;  // for answers that must not

// A vibration-like record: a periodic wave, 16-bit little-endian, that compresses well.
inline Bytes wave(size_t size) {
  Bytes out;
  for (size_t i = 0; out.size() < size; ++i) {
    const auto value = static_cast<int16_t>(900 * std::sin(6.283185307179586 * static_cast<double>(i % 50) / 50.0));
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  }
  out.resize(size);
  if (!out.empty() && (out.back() == 0x00 || out.back() == 0xFF)) out.back() = 0x5A;  // no padding to trim
  return out;
}

inline sim::StoredSample stored(uint64_t timestamp, Bytes data) {
  sim::StoredSample s;
  s.timestamp = timestamp;
  s.data = std::move(data);
  return s;
}

template <class T>
T value_of(errors::Result<T>& result) {
  if (!result) {
    ADD_FAILURE() << "command failed: " << *result.error();
    return T{};
  }
  return std::move(*result);
}

// Starts a command through `entry` and waits for its outcome.
template <class T>
reply::Received<errors::Result<T>> call(const std::function<void(cmd::ReplyTx<T>)>& entry,
                                        std::chrono::milliseconds wait = kPatience) {
  auto [tx, rx] = cmd::reply_channel<T>();
  entry(std::move(tx));
  return rx.wait_for(wait);
}

// The value a command must deliver.
template <class T>
T must(const std::function<void(cmd::ReplyTx<T>)>& entry) {
  auto received = call<T>(entry);
  EXPECT_EQ(received.outcome, WaitOutcome::Value);
  if (!received.value) return T{};
  return value_of(*received.value);
}

}  // namespace tyvo::comm_test
