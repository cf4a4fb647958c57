// Logging of the installation service: the process-wide logger with the service's line layout
// (no time stamp; fields that are in no fixed list come after the message) and the request
// logger that the context middleware puts into each request.
#pragma once

#include <string_view>

#include "installation-service/kit/router.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::kit {

inline constexpr char kLoggerKey[] = "logger";

// Sets up the process-wide logger and, when SENTRY_DSN is set, error reporting tagged with
// `name`. Called once at start, before any other logging.
void InitClient(std::string_view name, bool stacktrace);

// The request's logger (context key "logger"), else the process-wide one.
logging::Logger RequestLogger(const Context& context);

// Logs at fatal level, with the field "error" when `error` is set, and ends the process with
// exit status 1.
template <typename... A>
[[noreturn]] void Fatal(const Error& error, std::string_view format, const A&... args) {
  logging::Logger log;
  if (!error.ok()) log = log.WithError(error);
  log.Fatal(format, args...);
}

template <typename... A>
void Info(std::string_view format, const A&... args) {
  logging::Logger().Info(format, args...);
}

template <typename... A>
void LogError(const Error& error, std::string_view format, const A&... args) {
  logging::Logger log;
  if (!error.ok()) log = log.WithError(error);
  log.Error(format, args...);
}

}  // namespace tyvo::kit
