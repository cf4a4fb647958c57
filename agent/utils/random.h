#pragma once

#include <cstdint>

namespace tyvo::utils {

// A uniform integer in [min, max), from a generator seeded once per process from the system's
// random source, so callers in the same second still get spread values. max <= min gives min.
std::int64_t Random(std::int64_t min, std::int64_t max);

}  // namespace tyvo::utils
