// The node key folder: the node's RSA key (JWT signing, public key for the installer) and its
// self-signed CA certificate with that certificate's own key (TLS client identity).
//
// Files: rsa_private.pem (PKCS#1 "RSA PRIVATE KEY", 0600), nodeCert.pem ("CERTIFICATE", 0644)
// and nodeCertKey.pem (PKCS#1 "RSA PRIVATE KEY", 0600). Each is written beside its final name,
// flushed and renamed into place.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "libs/base/error.h"
#include "libs/clients/secrets/jwt.h"
#include "libs/clients/secrets/openssl_util.h"

namespace tyvo::secrets {

inline constexpr char kNoKeyMessage[] = "Public and Private were not generated.";

class NodeSecret {
 public:
  // Use NewSecreter.
  NodeSecret(std::string folder, Key private_key);
  NodeSecret(const NodeSecret&) = delete;
  NodeSecret& operator=(const NodeSecret&) = delete;

  // Makes rsa_private.pem (and the folder) when no key is held; a held key is kept.
  Error GenerateRSASecrets();

  // The public half of the held key as a "PUBLIC KEY" PEM block.
  Result<std::string> GetPublicSecret() const;

  // A signer that uses the key held at the moment it signs.
  JWTSigner GetJWTSigner() const;

  // The paths of the certificate's key file and of the certificate file.
  struct X509KeyPair {
    std::string key_file;
    std::string certificate_file;

    friend bool operator==(const X509KeyPair&, const X509KeyPair&) = default;
  };
  X509KeyPair GetX509KeyPair() const;

  // Whether both certificate files exist and hold a certificate and the key that matches it.
  // A missing, unreadable-as-PEM or mismatched pair gives false, so a new pair gets made.
  Result<bool> CaExists() const;

  // Makes a new key and self-signed certificate and replaces both files. The cached
  // certificate and thumbprint are kept.
  Error CreateCaCertificate();

  // The SHA-1 of the certificate's DER as 40 lower-case hexadecimal digits, cached.
  Result<std::string> GetX509thumbprint();

 private:
  Result<Certificate> loadX509Certificate();

  struct HeldKey {
    mutable std::mutex mu;
    Key key;
  };

  const std::string secretFolderPath_;
  const std::string nodeCAKeyFilePath_;
  const std::string nodeCAFilePath_;
  std::shared_ptr<HeldKey> privateKey_;  // shared with the signers handed out

  std::mutex cache_mu_;  // guards the two caches below
  Certificate caCerttificate_;
  std::string caThumbprint_;
};

// Opens the folder (which may not exist yet) and loads rsa_private.pem when it is there.
Result<std::shared_ptr<NodeSecret>> NewSecreter(const std::string& folder);

}  // namespace tyvo::secrets
