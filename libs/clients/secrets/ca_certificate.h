// The node's self-signed CA certificate, presented as its TLS client certificate.
#pragma once

#include <chrono>

#include "libs/base/rfc3339.h"
#include "libs/clients/secrets/openssl_util.h"

namespace tyvo::secrets {

// The first instant of every node certificate's validity: 2021-06-01 01:00:00 UTC.
SysTime CaNotBefore();

// `now` plus 99 calendar years; a 29 February that does not exist then becomes 1 March.
SysTime CaNotAfter(SysTime now);

// Serial number 1, the node's fixed subject as issuer and subject, valid from CaNotBefore()
// to CaNotAfter(now), a CA with digital-signature and certificate-signing key usage and
// client- then server-authentication extended usage, signed with SHA-256 by `key`.
Result<Certificate> CreateSelfSignedCa(EVP_PKEY* key, SysTime now);

}  // namespace tyvo::secrets
