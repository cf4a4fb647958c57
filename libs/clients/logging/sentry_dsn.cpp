#include "libs/clients/logging/sentry_dsn.h"

#include <algorithm>

#include "libs/base/text.h"

namespace tyvo::logging {

namespace {

Error DsnError(std::string_view why) { return Error(std::string("invalid sentry DSN: ") + std::string(why)); }

bool AllDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string SentryDsn::StoreUrl() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  return url + path + "/api/" + project_id + "/store/";
}

std::string SentryDsn::AuthHeader(std::int64_t unix_seconds, std::string_view client) const {
  std::string header = Format("Sentry sentry_version=7, sentry_client=%s, sentry_timestamp=%d, sentry_key=%s", client,
                              unix_seconds, public_key);
  if (!secret_key.empty()) header += ", sentry_secret=" + secret_key;
  return header;
}

Result<SentryDsn> ParseSentryDsn(std::string_view dsn) {
  SentryDsn out;
  std::size_t scheme_end = dsn.find("://");
  if (scheme_end == std::string_view::npos) return DsnError("missing scheme");
  out.scheme = std::string(dsn.substr(0, scheme_end));
  if (out.scheme != "http" && out.scheme != "https") return DsnError("scheme must be http or https");
  std::string_view rest = dsn.substr(scheme_end + 3);

  std::size_t at = rest.find('@');
  if (at == std::string_view::npos) return DsnError("missing public key");
  std::string_view user = rest.substr(0, at);
  rest = rest.substr(at + 1);
  std::size_t colon = user.find(':');
  out.public_key = std::string(user.substr(0, colon));
  if (colon != std::string_view::npos) out.secret_key = std::string(user.substr(colon + 1));
  if (out.public_key.empty()) return DsnError("missing public key");

  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return DsnError("missing project id");
  std::string_view host_port = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);  // starts with '/'
  if (host_port.empty()) return DsnError("missing host");
  std::size_t port_colon = host_port.rfind(':');
  if (port_colon != std::string_view::npos && host_port.find(']', port_colon) == std::string_view::npos) {
    out.port = std::string(host_port.substr(port_colon + 1));
    host_port = host_port.substr(0, port_colon);
    if (!AllDigits(out.port) || out.port.size() > 5 || std::stoi(out.port) > 65535) return DsnError("invalid port");
  }
  if (host_port.empty()) return DsnError("missing host");
  if (host_port.find_first_of(" /?#@") != std::string_view::npos) return DsnError("invalid host");
  out.host = std::string(host_port);

  path = path.substr(0, path.find_first_of("?#"));
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t last = path.rfind('/');
  out.project_id = std::string(path.substr(last + 1));
  out.path = std::string(path.substr(0, last));
  if (out.project_id.empty()) return DsnError("missing project id");
  if (!AllDigits(out.project_id)) return DsnError("project id must be a number");
  return out;
}

}  // namespace tyvo::logging
