// Log set-up of a program: the node's line format and, when SENTRY_DSN is set, error reporting.
#pragma once

#include <string_view>

namespace tyvo::logging {

// Installs the formatter (time stamps when `timestamps`) on the process-wide logger and adds the
// Sentry hook for the DSN in SENTRY_DSN, tagged with the program name. An unusable DSN is
// logged as an error and skipped; the DSN itself is never logged.
void InitClient(std::string_view program, bool stacktrace, bool timestamps);

}  // namespace tyvo::logging
