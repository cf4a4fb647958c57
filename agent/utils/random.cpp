#include "agent/utils/random.h"

#include <mutex>
#include <random>

namespace tyvo::utils {

std::int64_t Random(std::int64_t min, std::int64_t max) {
  if (max <= min) return min;
  static std::mutex mu;
  static std::mt19937_64 generator{std::random_device{}()};
  // The width may exceed INT64_MAX, so draw the offset unsigned.
  std::uint64_t width = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  std::uniform_int_distribution<std::uint64_t> offset(0, width - 1);
  std::lock_guard lock(mu);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + offset(generator));
}

}  // namespace tyvo::utils
