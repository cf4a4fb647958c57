// The broker address: only TLS schemes are spoken.
#pragma once

#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::mqtt {

struct BrokerAddress {
  std::string host;  // a name, or an address literal (without brackets)
  int port = 8883;
};

// Reads "ssl://host:port", "tls://host:port" or "mqtts://host:port" (scheme in any case; port
// 8883 when left out; an IPv6 literal in brackets; one trailing "/" allowed). Any other scheme,
// an empty host or a bad port is an error that names the address.
Result<BrokerAddress> ParseBrokerUrl(std::string_view url);

}  // namespace tyvo::mqtt
