// The connection task's back-off: factor 2, no jitter, between a minimum and a maximum.
#pragma once

#include <algorithm>
#include <cmath>

#include "libs/base/duration.h"

namespace tyvo::mqtt {

class Backoff {
 public:
  Backoff(Duration min, Duration max) : min_(min), max_(max) {}

  // min × 2^n, at most max, with n the failures since the last reset.
  Duration Next() {
    const double factor = std::pow(2.0, attempts_);
    attempts_ += 1;
    const double wait = static_cast<double>(min_.count()) * factor;
    return wait >= static_cast<double>(max_.count()) ? max_
                                                     : std::max(min_, Duration(static_cast<Duration::rep>(wait)));
  }
  void Reset() { attempts_ = 0; }
  double attempts() const { return attempts_; }

 private:
  Duration min_, max_;
  double attempts_ = 0;
};

}  // namespace tyvo::mqtt
