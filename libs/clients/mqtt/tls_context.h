// The OpenSSL context of one connection: peer verification with the broker's host name, the
// trusted roots and the node's client certificate.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

#include "libs/base/error.h"
#include "libs/clients/mqtt/options.h"

namespace tyvo::mqtt {

using SslContext = std::shared_ptr<SSL_CTX>;

// A client context that verifies the broker's chain and that its certificate names `host` (a
// name, or an address literal). Without settings it trusts the system's roots
// (SSL_CERT_FILE and SSL_CERT_DIR are honoured). Errors: "tls: unable to append
// certificates" for roots that do not parse, and the reasons of a certificate pair that
// cannot be loaded or does not match.
Result<SslContext> MakeSslContext(const std::optional<TlsSettings>& settings, const std::string& host);

// The first certificate verification failure seen by a handshake on this thread since the
// last reset, as OpenSSL words it; empty when none.
void ResetVerifyError();
std::string LastVerifyError();

}  // namespace tyvo::mqtt
