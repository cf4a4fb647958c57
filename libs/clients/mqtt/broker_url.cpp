/*
 * Turns a broker URL into a host and a port. The scheme before "://" must be ssl, tls or mqtts, in
 * any case, and one trailing "/" is dropped. The rest is split either as a bracketed address
 * literal or at its last colon. Host characters and the optional port are checked next, a port
 * left out keeps the BrokerAddress default, and every rejection goes through BadUrl, which quotes
 * the whole input.
 */
#include "libs/clients/mqtt/broker_url.h"

#include <algorithm>
#include <cctype>

#include "libs/base/text.h"

namespace tyvo::mqtt {
namespace {

Error BadUrl(std::string_view url, std::string_view why) { return Error(Format("broker address %q: %s", url, why)); }

std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsHostText(std::string_view host) {
  return !host.empty() &&
         std::ranges::all_of(host, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

}  // namespace

Result<BrokerAddress> ParseBrokerUrl(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return BadUrl(url, "no scheme");
  const std::string scheme = Lower(url.substr(0, scheme_end));
  if (scheme != "ssl" && scheme != "tls" && scheme != "mqtts") {
    return BadUrl(url, Format("scheme %q is not spoken, only ssl, tls and mqtts", scheme));
  }
  std::string_view rest = url.substr(scheme_end + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  BrokerAddress address;
  std::string_view port_text;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return BadUrl(url, "unclosed [");
    // The host is the text between the brackets, so "[]" gives an empty host, which is refused
    // below.
    address.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return BadUrl(url, "text after the address");
      port_text = after.substr(1);
      if (port_text.empty()) return BadUrl(url, "empty port");
    }
    if (address.host.empty() ||
        !std::ranges::all_of(address.host, [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; })) {
      return BadUrl(url, "bad address");
    }
  } else {
    // The last colon splits host from port; with none, substr(0, npos) keeps all of rest as the
    // host. "a:b:1" gives host "a:b", refused because IsHostText admits no colon.
    const auto colon = rest.rfind(':');
    address.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return BadUrl(url, "empty port");
    }
    if (!IsHostText(address.host)) return BadUrl(url, "bad host");
  }
  if (!port_text.empty()) {
    // At most five digits keeps std::stoi within int; "99999" passes here and is refused by the
    // range check.
    if (port_text.size() > 5 || !std::ranges::all_of(port_text, [](unsigned char c) { return std::isdigit(c); })) {
      return BadUrl(url, "bad port");
    }
    address.port = std::stoi(std::string(port_text));
    if (address.port < 1 || address.port > 65535) return BadUrl(url, "port out of range");
  }
  return address;
}

}  // namespace tyvo::mqtt
