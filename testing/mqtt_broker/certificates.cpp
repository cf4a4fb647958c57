/*
 * Builds the test certificates by running openssl. Each certificate gets an EC P-256 key. Roots
 * are self-signed; the others go through a CSR and an extension file and are signed with their
 * issuer's key. Two independent roots are made, and the constructor then writes chain files that
 * append the issuing CA to the leaf.
 */
#include "testing/mqtt_broker/certificates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "libs/base/run_command.h"

namespace tyvo::testing {
namespace {

void Run(const std::vector<std::string>& argv) {
  // Gives each openssl run 30 seconds. The error names the command and carries either openssl's
  // error output or the reason it could not be run.
  auto result = RunCommand(argv, std::chrono::milliseconds(30000));
  if (!result.ok() || !result->succeeded()) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error("openssl failed: " + line +
                             (result.ok() ? result->error_output : result.error().message()));
  }
}

void MakeKey(const std::string& path) {
  Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path});
}

void MakeRoot(const std::string& dir, const std::string& name) {
  MakeKey(dir + "/" + name + ".key");
  // Files are named <dir>/<name>.key and <dir>/<name>.pem; MakeSigned finds an issuer by these
  // same names.
  Run({"openssl", "req", "-x509", "-new", "-key", dir + "/" + name + ".key", "-subj", "/CN=" + name, "-days", "3",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out",
       dir + "/" + name + ".pem"});
}

// Signs a new key's certificate with the CA `issuer`.
void MakeSigned(const std::string& dir, const std::string& name, const std::string& issuer,
                const std::string& extensions, int serial) {
  MakeKey(dir + "/" + name + ".key");
  Run({"openssl", "req", "-new", "-key", dir + "/" + name + ".key", "-subj", "/CN=" + name, "-out",
       dir + "/" + name + ".csr"});
  WriteFileText(dir + "/" + name + ".ext", extensions);
  // The issuer's .pem and .key must already exist, so each CA is made before anything it signs.
  Run({"openssl", "x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + issuer + ".pem", "-CAkey",
       dir + "/" + issuer + ".key", "-set_serial", std::to_string(serial), "-days", "3", "-extfile",
       dir + "/" + name + ".ext", "-out", dir + "/" + name + ".pem"});
}

constexpr char kCaExtensions[] = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";

std::string ServerExtensions(const std::string& names) {
  return "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
         names + "\n";
}

}  // namespace

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

TestCertificates::TestCertificates(const std::string& dir) {
  MakeRoot(dir, "root");
  // Each signed certificate gets its own serial, from 2 to 5.
  MakeSigned(dir, "issuing", "root", kCaExtensions, 2);
  MakeSigned(dir, "server", "issuing", ServerExtensions("DNS:localhost,IP:127.0.0.1"), 3);
  MakeSigned(dir, "other_host", "issuing", ServerExtensions("DNS:other.example"), 4);
  MakeRoot(dir, "untrusted_root");
  MakeSigned(dir, "untrusted", "untrusted_root", ServerExtensions("DNS:localhost,IP:127.0.0.1"), 5);

  const std::string issuing = ReadFileText(dir + "/issuing.pem");
  root_pem = dir + "/root.pem";
  issuing_pem = dir + "/issuing.pem";
  server_chain_pem = dir + "/server_chain.pem";
  WriteFileText(server_chain_pem, ReadFileText(dir + "/server.pem") + issuing);
  server_key = dir + "/server.key";
  other_host_chain_pem = dir + "/other_host_chain.pem";
  WriteFileText(other_host_chain_pem, ReadFileText(dir + "/other_host.pem") + issuing);
  other_host_key = dir + "/other_host.key";
  // No issuing CA is appended here: the untrusted chain is the leaf certificate alone.
  untrusted_chain_pem = dir + "/untrusted.pem";
  untrusted_key = dir + "/untrusted.key";
}

}  // namespace tyvo::testing
