#include "libs/clients/logging/init_client.h"

#include <cstdlib>
#include <string>

#include "libs/clients/logging/logger.h"
#include "libs/clients/logging/sentry_hook.h"

namespace tyvo::logging {

void InitClient(std::string_view program, bool stacktrace, bool timestamps) {
  LogCore& core = LogCore::Standard();
  core.SetFormatter(Formatter(timestamps));
  Logger log(&core);

  const char* dsn = std::getenv("SENTRY_DSN");
  if (dsn == nullptr || *dsn == '\0') {
    log.Debug("sentry is disabled as no DSN was provided");
    return;
  }
  SentryOptions options;
  options.program = std::string(program);
  options.stacktrace = stacktrace;
  Result<std::shared_ptr<SentryHook>> hook = SentryHook::Create(dsn, options);
  if (!hook.ok()) {
    log.WithError(hook.error()).Error("unable to initialize sentry log hook");
    return;
  }
  core.AddHook(std::move(hook).value());
}

}  // namespace tyvo::logging
