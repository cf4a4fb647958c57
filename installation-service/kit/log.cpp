/*
 * Sets up process-wide logging and finds the logger for each request, falling back to a default
 * logger when the request carries none.
 */
#include "installation-service/kit/log.h"

#include "libs/clients/logging/init_client.h"

namespace tyvo::kit {

void InitClient(std::string_view name, bool stacktrace) {
  logging::InitClient(name, stacktrace, false);
  logging::LogCore::Standard().SetFormatter(logging::Formatter(false, true));
}

logging::Logger RequestLogger(const Context& context) {
  // Returns a copy of the stored logger, and only when the context holds a Logger under that key.
  if (const auto* log = context.Get<logging::Logger>(kLoggerKey)) return *log;
  return logging::Logger();
}

}  // namespace tyvo::kit
