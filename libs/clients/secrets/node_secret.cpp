/*
 * Manages a folder of node key material: NewSecreter checks the folder path and loads
 * rsa_private.pem when it is there, and NodeSecret then generates that RSA key on demand, gives
 * out its public PEM and JWT signers, and writes or checks a self-signed CA certificate with its
 * own key. The held RSA key lives in a shared HeldKey guarded by its own mutex, so signers handed
 * out earlier see a key that GenerateRSASecrets stores later. Each file is written under a
 * temporary name and then renamed onto its final path. The CA certificate and its SHA-1 thumbprint
 * are read under cache_mu_ and kept once read.
 */
#include "libs/clients/secrets/node_secret.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "libs/base/replace_file.h"
#include "libs/base/text.h"
#include "libs/clients/secrets/ca_certificate.h"
#include "libs/clients/secrets/key_files.h"

namespace tyvo::secrets {

namespace {

// File names inside the secret folder; both private keys are written as PKCS#1 blocks of type
// kRsaBlockType.
constexpr char kRsaKeyFile[] = "rsa_private.pem";
constexpr char kCaFile[] = "nodeCert.pem";
constexpr char kCaKeyFile[] = "nodeCertKey.pem";
constexpr char kRsaBlockType[] = "RSA PRIVATE KEY";
// Size in bits of both the node key and the CA key.
constexpr int kKeyBits = 2048;

// CreateCaCertificate takes one reading and uses it for the certificate and for both temporary
// names.
SysTime Now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// The first PEM block of a file parsed as a PKCS#1 RSA key; a file without a block gives none.
Result<Key> ReadRsaKeyFile(const std::string& path) {
  Result<std::string> text = ReadFileBytes(path);
  if (!text.ok()) return text.error();
  std::optional<PemBlock> block = DecodeFirstPemBlock(*text);
  // A file with no complete PEM block gives an empty Key rather than an error, so NewSecreter
  // opens without a key and a later GenerateRSASecrets writes a fresh file over it.
  if (!block) return Key();
  // A complete block whose DER is not a PKCS#1 RSA key is an error, and that error makes
  // NewSecreter fail.
  return ParsePkcs1PrivateKey(block->bytes);
}

// Encodes the key as PKCS#1 DER and wraps it in an "RSA PRIVATE KEY" block; used for both the node
// key and the CA key.
Result<std::string> RsaKeyPem(EVP_PKEY* key) {
  Result<std::string> der = MarshalPkcs1PrivateKey(key);
  if (!der.ok()) return der.error();
  return EncodePemBlock(kRsaBlockType, *der);
}

}  // namespace

// Both CA paths are built once from the folder; the key goes into a new HeldKey so that signers
// can share it.
NodeSecret::NodeSecret(std::string folder, Key private_key)
    : secretFolderPath_(std::move(folder)),
      nodeCAKeyFilePath_(Format("%s/%s", secretFolderPath_, kCaKeyFile)),
      nodeCAFilePath_(Format("%s/%s", secretFolderPath_, kCaFile)),
      privateKey_(std::make_shared<HeldKey>()) {
  privateKey_->key = std::move(private_key);
}

// A folder that does not exist yet still opens; GenerateRSASecrets creates it later. Only a failed
// lookup, such as a path under a plain file, fails the open.
Result<std::shared_ptr<NodeSecret>> NewSecreter(const std::string& folder) {
  if (folder.empty()) return Error("secret folder path is mandatory");
  Result<bool> folder_exists = PathExists(folder);
  if (!folder_exists.ok()) return folder_exists.error();

  Key key;
  std::string key_path = Format("%s/%s", folder, kRsaKeyFile);
  Result<bool> key_exists = PathExists(key_path);
  if (!key_exists.ok()) return key_exists.error();
  // Without rsa_private.pem the object starts keyless, and GetPublicSecret and every signer report
  // kNoKeyMessage until GenerateRSASecrets runs.
  if (*key_exists) {
    Result<Key> loaded = ReadRsaKeyFile(key_path);
    if (!loaded.ok()) return loaded.error();
    key = *loaded;
  }
  return std::make_shared<NodeSecret>(folder, std::move(key));
}

Error NodeSecret::GenerateRSASecrets() {
  // The lock is held through generation and the file write, so two concurrent callers cannot both
  // generate; the second one finds the first one's key and returns.
  std::lock_guard lock(privateKey_->mu);
  // A held key, whether loaded or generated, makes this call a no-op that leaves rsa_private.pem
  // untouched.
  if (privateKey_->key) return Error();

  Result<Key> key = GenerateRsaKey(kKeyBits);
  if (!key.ok()) return key.error();
  Result<std::string> pem = RsaKeyPem(key->get());
  if (!pem.ok()) return pem.error();

  Result<bool> folder_exists = PathExists(secretFolderPath_);
  if (!folder_exists.ok()) return folder_exists.error();
  if (!*folder_exists) {
    std::error_code ec;
    std::filesystem::create_directories(secretFolderPath_, ec);
    if (ec) return Error(Format("mkdir %s: %s", secretFolderPath_, ec.message()));
  }

  std::string final_path = Format("%s/%s", secretFolderPath_, kRsaKeyFile);
  // The key is written with mode 0600 under a temporary sibling name derived from final_path and
  // the time, and is then renamed onto final_path.
  std::string temp_path = TemporaryName(final_path, Now());
  if (Error err = WriteNewFile(temp_path, *pem, 0600); !err.ok()) return err;
  if (Error err = RenameInto(temp_path, final_path); !err.ok()) return err;
  // The key is stored only once the file is in place, so a failed write leaves the object keyless
  // and a later call tries again.
  privateKey_->key = *key;
  return Error();
}

Result<std::string> NodeSecret::GetPublicSecret() const {
  std::lock_guard lock(privateKey_->mu);
  if (!privateKey_->key) return Error(kNoKeyMessage);
  return PublicKeyPem(privateKey_->key.get());
}

JWTSigner NodeSecret::GetJWTSigner() const {
  // The lambda captures the shared HeldKey rather than this, so it outlives the NodeSecret and
  // picks up a key generated after it was handed out.
  return [held = privateKey_](const Jwt& token) -> Result<std::string> {
    // Only the Key handle is copied under the lock; signing runs outside it, so a signature does
    // not hold up GenerateRSASecrets or other signers.
    Key key;
    {
      std::lock_guard lock(held->mu);
      key = held->key;
    }
    if (!key) return Error(kNoKeyMessage);
    return SignJwt(token, key.get());
  };
}

NodeSecret::X509KeyPair NodeSecret::GetX509KeyPair() const { return {nodeCAKeyFilePath_, nodeCAFilePath_}; }

Result<bool> NodeSecret::CaExists() const {
  for (const std::string* path : {&nodeCAFilePath_, &nodeCAKeyFilePath_}) {
    Result<bool> exists = PathExists(*path);
    // A failed lookup is returned as an error; a missing file is returned as false.
    if (!exists.ok() || !*exists) return exists;
  }
  // A crash between the two renames of CreateCaCertificate can leave a certificate beside the
  // key of another one: such a pair counts as missing.
  Result<std::string> certificate_text = ReadFileBytes(nodeCAFilePath_);
  if (!certificate_text.ok()) return certificate_text.error();
  Result<Key> key = ReadRsaKeyFile(nodeCAKeyFilePath_);
  std::optional<PemBlock> block = DecodeFirstPemBlock(*certificate_text);
  // An unreadable key file, a key file without a block, or a certificate file without a PEM block
  // all count as a missing pair rather than a failure.
  if (!key.ok() || !*key || !block) return false;
  Result<Certificate> certificate = ParseCertificate(block->bytes);
  if (!certificate.ok()) return false;
  // X509_check_private_key gives 1 only when the key is the private half of the certificate's
  // public key.
  return X509_check_private_key(certificate->get(), key->get()) == 1;
}

Error NodeSecret::CreateCaCertificate() {
  SysTime now = Now();
  Result<Key> key = GenerateRsaKey(kKeyBits);
  if (!key.ok()) return key.error();
  Result<Certificate> certificate = CreateSelfSignedCa(key->get(), now);
  if (!certificate.ok()) return certificate.error();

  Result<std::string> der = MarshalCertificate(certificate->get());
  if (!der.ok()) return Error("error encoding CA certificate to pem format");
  std::string certificate_pem = EncodePemBlock("CERTIFICATE", *der);
  Result<std::string> key_pem = RsaKeyPem(key->get());
  if (!key_pem.ok()) return Error("error encoding CA private key to pem format");

  // Both files are complete on disk before either name changes, which keeps the window in
  // which the pair could disagree down to the two renames.
  std::string certificate_temp = TemporaryName(nodeCAFilePath_, now);
  std::string key_temp = TemporaryName(nodeCAKeyFilePath_, now);
  if (Error err = WriteNewFile(certificate_temp, certificate_pem, 0644); !err.ok()) return err;
  // The certificate's temporary file is removed, so a failed key write leaves neither temporary
  // behind.
  if (Error err = WriteNewFile(key_temp, *key_pem, 0600); !err.ok()) {
    std::filesystem::remove(certificate_temp);
    return err;
  }
  // If this rename fails, the key's temporary file is removed and neither final file has changed.
  // If the rename below fails, a new certificate sits beside the old key, and CaExists reports
  // that pair as missing.
  if (Error err = RenameInto(certificate_temp, nodeCAFilePath_); !err.ok()) {
    std::filesystem::remove(key_temp);
    return err;
  }
  return RenameInto(key_temp, nodeCAKeyFilePath_);
}

Result<Certificate> NodeSecret::loadX509Certificate() {
  // A cached certificate is returned without touching the disk. Only the certificate file is
  // parsed; the key file is only checked to exist.
  if (caCerttificate_) return caCerttificate_;
  for (const std::string* path : {&nodeCAFilePath_, &nodeCAKeyFilePath_}) {
    Result<bool> exists = PathExists(*path);
    if (!exists.ok()) return exists.error();
    if (!*exists) return Error(Format("stat %s: no such file or directory", *path));
  }
  Result<std::string> text = ReadFileBytes(nodeCAFilePath_);
  if (!text.ok()) return text.error();
  std::optional<PemBlock> block = DecodeFirstPemBlock(*text);
  if (!block) return Error(Format("%s holds no PEM block", nodeCAFilePath_));
  Result<Certificate> certificate = ParseCertificate(block->bytes);
  if (!certificate.ok()) return certificate.error();
  caCerttificate_ = *certificate;
  return caCerttificate_;
}

Result<std::string> NodeSecret::GetX509thumbprint() {
  // One lock covers the check, the load and the store, so concurrent callers compute the
  // thumbprint only once.
  std::lock_guard lock(cache_mu_);
  // A cached thumbprint outlives CreateCaCertificate; only a new NodeSecret reads the replaced
  // certificate.
  if (!caThumbprint_.empty()) return caThumbprint_;
  Result<Certificate> certificate = loadX509Certificate();
  if (!certificate.ok()) return certificate.error();
  Result<std::string> der = MarshalCertificate(certificate->get());
  if (!der.ok()) return der.error();
  // SHA-1 over the re-encoded DER: 20 bytes, written as 40 hexadecimal digits.
  caThumbprint_ = HexDigest(EVP_sha1(), *der);
  return caThumbprint_;
}

}  // namespace tyvo::secrets
