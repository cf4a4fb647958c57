/*
 * Keeps the process-wide link timing and lock directory behind one mutex. Each getter returns a
 * copy, so a caller never reads the shared values while a setter is changing them.
 */
#include "libtyvo/src/link_timing.h"

#include <mutex>

namespace tyvo::link_timing {
namespace {

std::mutex mutex;
LinkTiming timing;
std::string directory = "/tmp";

}  // namespace

LinkTiming current() {
  std::lock_guard<std::mutex> lock(mutex);
  return timing;
}

void set_link_timing(const LinkTiming& value) {
  std::lock_guard<std::mutex> lock(mutex);
  timing = value;
}

std::string lock_directory() {
  std::lock_guard<std::mutex> lock(mutex);
  return directory;
}

void set_lock_directory(const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex);
  directory = value;
}

}  // namespace tyvo::link_timing
