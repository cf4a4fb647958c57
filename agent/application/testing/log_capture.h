// Captures the lines of the process-wide logger for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/clients/logging/logger.h"

namespace tyvo::application::testing {

// Replaces the standard log core's output with one that appends each line to a mutex-guarded list.
// At destruction it points the output back at stderr. From any thread, the captured lines can be
// copied, filtered by substring or cleared.
class LogCapture {
 public:
  LogCapture() {
    logging::LogCore::Standard().SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() {
    logging::LogCore::Standard().SetOutput(
        [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

  // The lines that contain `part`.
  std::vector<std::string> Matching(std::string_view part) const {
    std::vector<std::string> found;
    // Matches on the copy Lines returns, so the lock is not held while searching.
    for (const std::string& line : Lines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tyvo::application::testing
