// The tunnel gate's log: one line per entry of key=value pairs, in the order time, level, msg.
//
//   time="2026-12-16T19:00:00+01:00" level=info msg="tincEnabled is true in the configuration => turn on tinc"
//
// The lines are those of the logging library's key=value layout, which the process-wide logger
// of the tunnel gate writes on standard error too.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "libs/base/text.h"
#include "libs/clients/logging/formatter.h"

namespace tyvo::tunnelgate {

class KvLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Writes to `out` (not owned); the clock is the system's unless a test gives one.
  explicit KvLog(std::FILE* out, Clock clock = {});

  // Further lines go to `out`.
  void SetOutput(std::FILE* out) { out_ = out; }

  template <typename... A>
  void Info(std::string_view format, const A&... args) {
    Write(logging::Level::kInfo, Format(format, args...));
  }
  template <typename... A>
  void Error(std::string_view format, const A&... args) {
    Write(logging::Level::kError, Format(format, args...));
  }
  // Writes the line; the caller ends the program.
  template <typename... A>
  void Fatal(std::string_view format, const A&... args) {
    Write(logging::Level::kFatal, Format(format, args...));
  }

  // The bytes of one line, line feed included.
  std::string Line(logging::Level level, std::string_view message) const;

 private:
  void Write(logging::Level level, const std::string& message);

  std::FILE* out_;
  Clock clock_;
  logging::Formatter formatter_ = logging::Formatter::KeyValue();
};

}  // namespace tyvo::tunnelgate
