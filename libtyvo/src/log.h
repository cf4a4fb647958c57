// The library's leveled logging facade. Nothing is written until a logger is installed; the
// console logger writes to standard output: local time, the level padded to five characters,
// the module path in brackets, the message.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace tyvo::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

// The most detailed level written; Off (the start value) writes nothing.
void set_max_level(Level level);

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... Parts>
void log(Level level, std::string_view target, const Parts&... parts) {
  if (!enabled(level)) return;
  std::ostringstream text;
  (text << ... << parts);
  write(level, target, text.str());
}

template <class... Parts>
void error(std::string_view target, const Parts&... parts) {
  log(Level::Error, target, parts...);
}
template <class... Parts>
void warn(std::string_view target, const Parts&... parts) {
  log(Level::Warn, target, parts...);
}
template <class... Parts>
void info(std::string_view target, const Parts&... parts) {
  log(Level::Info, target, parts...);
}
template <class... Parts>
void debug(std::string_view target, const Parts&... parts) {
  log(Level::Debug, target, parts...);
}

}  // namespace tyvo::log
