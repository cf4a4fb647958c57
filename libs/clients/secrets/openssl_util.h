// Small owners and helpers around OpenSSL 3 objects: RSA keys, PEM blocks, DER encodings.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::secrets {

using Key = std::shared_ptr<EVP_PKEY>;
using Certificate = std::shared_ptr<X509>;

// The error with OpenSSL's reasons appended ("what: reason"); empties OpenSSL's error queue.
Error OpenSslError(std::string_view what);

// A new RSA key of `bits` bits from the system's cryptographic random source.
Result<Key> GenerateRsaKey(int bits);

// One PEM block: its type ("RSA PRIVATE KEY") and the decoded bytes.
struct PemBlock {
  std::string type;
  std::string bytes;
};

// The first well-formed PEM block of `text`; none when there is no such block.
std::optional<PemBlock> DecodeFirstPemBlock(std::string_view text);
std::string EncodePemBlock(std::string_view type, std::string_view bytes);

// PKCS#1 RSAPrivateKey DER.
Result<Key> ParsePkcs1PrivateKey(std::string_view der);
Result<std::string> MarshalPkcs1PrivateKey(EVP_PKEY* key);

// The public half as an X.509 SubjectPublicKeyInfo in a "PUBLIC KEY" PEM block.
Result<std::string> PublicKeyPem(EVP_PKEY* key);

// X.509 certificate DER.
Result<Certificate> ParseCertificate(std::string_view der);
Result<std::string> MarshalCertificate(X509* certificate);

// The digest of `bytes` with `md` (EVP_sha1(), EVP_md5(), ...) as lower-case hexadecimal digits.
std::string HexDigest(const EVP_MD* md, std::string_view bytes);

}  // namespace tyvo::secrets
