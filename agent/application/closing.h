// Closing everything at shutdown: every closer in a thread of its own, all at once, within a
// bound.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::application {

struct Closer {
  std::string name;
  std::function<Error()> close;
};

// Runs every closer at the same time and logs each error. Returns once all have returned, or
// once `bound` has passed since the closing began: closers still running then are left to the
// end of the process, which follows at once. Gives how many were still running.
std::size_t CloseAll(std::vector<Closer> closers, Duration bound, const logging::Logger& log);

}  // namespace tyvo::application
