// The Sentry DSN: scheme://public_key[:secret_key]@host[:port]/[path/]project_id
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::logging {

struct SentryDsn {
  std::string scheme;  // "http" or "https"
  std::string public_key;
  std::string secret_key;  // may be empty
  std::string host;
  std::string port;  // empty: the scheme's default
  std::string path;  // "" or "/some/prefix"
  std::string project_id;

  // "<scheme>://<host>[:port]<path>/api/<project_id>/store/"
  std::string StoreUrl() const;
  // The value of the X-Sentry-Auth header.
  std::string AuthHeader(std::int64_t unix_seconds, std::string_view client) const;
};

// Parses a DSN. Error texts never repeat the DSN, which holds a key.
Result<SentryDsn> ParseSentryDsn(std::string_view dsn);

}  // namespace tyvo::logging
