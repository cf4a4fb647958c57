#include "libs/clients/logging/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tyvo::logging {

namespace {

void WriteToStandardError(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LogCore::LogCore() : output_(WriteToStandardError), clock_([] { return std::chrono::system_clock::now(); }) {}

LogCore& LogCore::Standard() {
  // Never destroyed: threads may still log while the process ends.
  static LogCore* core = new LogCore();
  return *core;
}

void LogCore::SetLevel(Level level) {
  std::lock_guard lock(mu_);
  level_ = level;
}

Level LogCore::level() const {
  std::lock_guard lock(mu_);
  return level_;
}

void LogCore::SetFormatter(Formatter formatter) {
  std::lock_guard lock(mu_);
  formatter_ = formatter;
}

void LogCore::SetOutput(Output output) {
  std::lock_guard lock(mu_);
  output_ = std::move(output);
}

void LogCore::SetClock(Clock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

void LogCore::AddHook(std::shared_ptr<Hook> hook) {
  std::lock_guard lock(mu_);
  hooks_.push_back(std::move(hook));
}

void LogCore::ClearHooks() {
  std::vector<std::shared_ptr<Hook>> old;
  {
    std::lock_guard lock(mu_);
    old.swap(hooks_);
  }
  // Hooks are destroyed here, outside the lock, so a hook's sender can finish a line first.
}

bool LogCore::Enabled(Level level) const {
  std::lock_guard lock(mu_);
  return level <= level_;
}

void LogCore::Log(Level level, std::string message, const Fields& fields) {
  std::chrono::system_clock::time_point time;
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::lock_guard lock(mu_);
    if (level > level_) return;
    time = clock_();
    output_(formatter_.Format(level, time, message, fields));
    for (const auto& hook : hooks_) {
      if (hook->Handles(level)) hooks.push_back(hook);
    }
  }
  if (!hooks.empty()) {
    // Only a hook keeps the entry beyond this call: the fields are copied for it alone.
    Entry entry{level, time, std::move(message), fields};
    for (const auto& hook : hooks) hook->Fire(entry);
  }
  if (level == Level::kFatal) _exit(1);  // not std::_Exit, which the sanitizers do not intercept
}

Logger Logger::WithFields(const Fields& fields) const {
  Logger copy = *this;
  for (const auto& [name, value] : fields) SetField(copy.fields_, name, value);
  return copy;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (std::size_t n = 0; n < out.size(); ++n) {
    auto c = static_cast<unsigned char>(out[n]);
    if (c >= 'a' && c <= 'z') {
      out[n] = static_cast<char>(c - 32);
    } else if (c == 0xC3 && n + 1 < out.size()) {
      // U+00E0..U+00FE (except U+00F7) map 0x20 lower, which stays inside the 0xC3 lead byte.
      auto next = static_cast<unsigned char>(out[n + 1]);
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7) out[n + 1] = static_cast<char>(next - 0x20);
      ++n;
    }
  }
  return out;
}

std::string Excerpt(std::string_view document, std::size_t limit) {
  if (document.size() <= limit) return std::string(document);
  std::size_t cut = limit;
  // Back to the start of a UTF-8 character, so that the excerpt does not end in half of one.
  for (std::size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(document[cut]) & 0xc0) == 0x80;
       ++back) {
    --cut;
  }
  return std::string(document.substr(0, cut)) + "... (" + std::to_string(document.size()) + " bytes)";
}

Logger NewContextLogger(std::string_view name) { return Logger().WithField("context", UpperCase(name)); }

}  // namespace tyvo::logging
