// Certificates for a test broker, made with the openssl program in a folder: a root CA, an
// issuing CA below it, and server certificates for localhost and 127.0.0.1 (also one for
// another host, and one from a second, untrusted root).
#pragma once

#include <string>

namespace tyvo::testing {

struct TestCertificates {
  // Makes every file in `folder`; throws std::runtime_error when openssl fails.
  explicit TestCertificates(const std::string& folder);

  std::string root_pem;          // the trusted root (a file with one PEM certificate)
  std::string issuing_pem;       // the issuing CA, signed by the root
  std::string server_chain_pem;  // server certificate for localhost and 127.0.0.1, then the issuing CA
  std::string server_key;
  std::string other_host_chain_pem;  // for "other.example" only
  std::string other_host_key;
  std::string untrusted_chain_pem;  // for localhost, from a root nobody trusts
  std::string untrusted_key;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

}  // namespace tyvo::testing
