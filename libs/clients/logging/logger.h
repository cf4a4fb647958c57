// The process-wide logger and the handle components log through.
//
// Style: every log call takes a printf-like format with Go's verbs and its values (see
// libs/base/text.h); a call with only a text writes that text as it is.
//
//   logging::Logger log = logging::NewContextLogger("application");
//   log.Info("starting component [%s]", id);
//   log.WithField("topic", topic).Warning("message dispatch timed out");
//   log.WithError(err).Error("unable to open storage");
//   log.Fatal("unable to start services: %v", err);  // writes, runs hooks, exits with status 1
//
// Field values are stored as their "%v" text. A Logger is a cheap value: copy it, keep one per
// component. Lines go to standard error by default, one write per line, so lines of different
// threads never interleave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"
#include "libs/base/text.h"
#include "libs/clients/logging/entry.h"
#include "libs/clients/logging/formatter.h"

namespace tyvo::logging {

// Something told about every written entry of the levels it handles (error reporting).
class Hook {
 public:
  virtual ~Hook() = default;
  virtual bool Handles(Level level) const = 0;
  // Must not log through the logger. Runs on the logging thread; for fatal and panic entries the
  // process ends (or unwinds) right after it returns.
  virtual void Fire(const Entry& entry) = 0;
};

// Thrown by Logger::Panic after the entry was written and the hooks ran.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The logger's set-up: level, formatter, output, clock and hooks. One is process-wide
// (Standard()); tests make their own.
class LogCore {
 public:
  using Output = std::function<void(std::string_view line)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  LogCore();  // level info, no time stamps, standard error, system clock, no hooks

  // The process-wide logger. It lives until the process ends.
  static LogCore& Standard();

  void SetLevel(Level level);
  Level level() const;
  void SetFormatter(Formatter formatter);
  void SetOutput(Output output);
  void SetClock(Clock clock);
  void AddHook(std::shared_ptr<Hook> hook);
  void ClearHooks();

  bool Enabled(Level level) const;

  // Writes the entry (when its level is enabled), then runs the hooks. A fatal entry then ends
  // the process with status 1 (_exit: no static destructors meet running threads). At its end
  // ThreadSanitizer turns only a status 0 into its own (66): a report shows in the status of a
  // fatal end only where the first report ends the process at once (halt_on_error=1, as the tsan
  // test preset sets).
  void Log(Level level, std::string message, const Fields& fields);

 private:
  mutable std::mutex mu_;  // guards everything below; Output runs under it
  Level level_ = Level::kInfo;
  Formatter formatter_;
  Output output_;
  Clock clock_;
  std::vector<std::shared_ptr<Hook>> hooks_;
};

class Logger {
 public:
  Logger() : Logger(&LogCore::Standard()) {}  // the process-wide logger, no fields
  explicit Logger(LogCore* core, Fields fields = {}) : core_(core), fields_(std::move(fields)) {}

  template <typename T>
  Logger WithField(std::string name, const T& value) const& {
    Logger copy = *this;
    SetField(copy.fields_, std::move(name), ToText(value));
    return copy;
  }
  // On a temporary (the later links of log.WithField(..).WithField(..)) the fields move along.
  template <typename T>
  Logger WithField(std::string name, const T& value) && {
    SetField(fields_, std::move(name), ToText(value));
    return std::move(*this);
  }
  Logger WithFields(const Fields& fields) const;
  Logger WithError(const tyvo::Error& error) const { return WithField("error", error); }

  const Fields& fields() const { return fields_; }
  bool Enabled(Level level) const { return core_->Enabled(level); }

  template <typename... A>
  void Debug(std::string_view format, const A&... args) const {
    Write(Level::kDebug, format, args...);
  }
  template <typename... A>
  void Info(std::string_view format, const A&... args) const {
    Write(Level::kInfo, format, args...);
  }
  template <typename... A>
  void Warning(std::string_view format, const A&... args) const {
    Write(Level::kWarning, format, args...);
  }
  template <typename... A>
  void Error(std::string_view format, const A&... args) const {
    Write(Level::kError, format, args...);
  }
  template <typename... A>
  [[noreturn]] void Fatal(std::string_view format, const A&... args) const {
    core_->Log(Level::kFatal, Message(format, args...), fields_);
    std::_Exit(1);  // not reached: Log ends the process
  }
  template <typename... A>
  [[noreturn]] void Panic(std::string_view format, const A&... args) const {
    std::string message = Message(format, args...);
    core_->Log(Level::kPanic, message, fields_);
    throw PanicError(message);
  }

 private:
  template <typename... A>
  static std::string Message(std::string_view format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      return std::string(format);
    } else {
      return tyvo::Format(format, args...);
    }
  }
  template <typename... A>
  void Write(Level level, std::string_view format, const A&... args) const {
    if (core_->Enabled(level)) core_->Log(level, Message(format, args...), fields_);
  }

  LogCore* core_;
  Fields fields_;
};

// A process-wide logger whose lines carry the field "context" with the name in upper case:
// NewContextLogger("config_manager") logs with context=CONFIG_MANAGER.
Logger NewContextLogger(std::string_view name);

// The upper-case form used for context names (ASCII and the Latin-1 letters).
std::string UpperCase(std::string_view text);

// The most of a document that a log line shows.
inline constexpr std::size_t kExcerptBytes = 1024;

// A document (a body, a payload) as a log line shows it: whole when it is at most `limit` bytes
// long, else its first bytes, cut where a character starts, then "... (N bytes)" with its whole
// size, so that a large document costs the log a bounded line.
std::string Excerpt(std::string_view document, std::size_t limit = kExcerptBytes);

}  // namespace tyvo::logging
