/*
 * Filters records against one process-wide maximum level and prints each kept record as a single
 * timestamped line on standard output, with a mutex so concurrent writers do not mix their lines.
 */
#include "libtyvo/src/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tyvo::log {
namespace {

std::atomic<int> max_level{static_cast<int>(Level::Off)};
std::mutex output_mutex;

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "";
}

}  // namespace

void set_max_level(Level level) { max_level.store(static_cast<int>(level)); }

// Levels rise with detail: with Warn (2) set, Error (1) and Warn pass and Info (3) is dropped.
bool enabled(Level level) { return static_cast<int>(level) <= max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // The stamp is built before locking, so the mutex covers only the print and the flush.
  std::lock_guard<std::mutex> lock(output_mutex);
  std::printf("%s %-5s [%.*s] %.*s\n", stamp, level_name(level), static_cast<int>(target.size()), target.data(),
              static_cast<int>(message.size()), message.data());
  std::fflush(stdout);
}

}  // namespace tyvo::log
