/*
 * Each entry is rendered by the key=value formatter with the time from the injected clock, which
 * falls back to the system clock when the given one is empty, and then written to the current
 * output.
 */
#include "tunnelgate/kv_log.h"

namespace tyvo::tunnelgate {

KvLog::KvLog(std::FILE* out, Clock clock)
    : out_(out), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::string KvLog::Line(logging::Level level, std::string_view message) const {
  return formatter_.Format(level, clock_(), message, {});
}

void KvLog::Write(logging::Level level, const std::string& message) {
  std::string line = Line(level, message);
  std::fwrite(line.data(), 1, line.size(), out_);
  // The line is flushed on every write, so each entry reaches the output before the next step of
  // the program runs.
  std::fflush(out_);
}

}  // namespace tyvo::tunnelgate
