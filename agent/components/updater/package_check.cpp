/*
 * Checks an unpacked update package before it is used. The image and the manifest are found among
 * the given paths, the manifest's three text fields are decoded, a detached signature of the
 * manifest is optionally verified with a public key, and the image's SHA-256 is compared with the
 * manifest's. CheckPackage runs these steps in order: reading the manifest, then the field rules,
 * then the signature when rules.key is set, and the image digest last, so the image is read only
 * after the cheaper checks pass. SigningKey owns an OpenSSL key loaded from a PEM file, and
 * OpenSslReason drains OpenSSL's error queue into text for messages.
 */
#include "agent/components/updater/package_check.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "agent/components/updater/private_files.h"
#include "agent/utils/write_all.h"
#include "libs/base/text.h"
#include "libs/base/unique_fd.h"
#include "libs/json_fields/parse.h"

namespace tyvo::updater {

namespace {

// Lowers ASCII letters only and leaves other bytes unchanged, so suffix matching ignores ASCII
// case, for example IMAGE.BIN against .bin.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A missing or null member leaves out untouched and is no error; a member of any non-string type
// is an error that names the key.
Error TextMember(const nlohmann::json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Error();
  if (!it->is_string()) return Error(Format("manifest: %s is not a text", key));
  out = it->get<std::string>();
  return Error();
}

// Pops every queued OpenSSL error and joins them with "; ", leaving the queue empty; with nothing
// queued the text is "unknown reason".
std::string OpenSslReason() {
  std::string reason;
  char text[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, text, sizeof text);
    if (!reason.empty()) reason += "; ";
    reason += text;
  }
  return reason.empty() ? "unknown reason" : reason;
}

Result<UpdatePackageManifest> ReadManifest(const std::string& path, const logging::Logger& log) {
  Result<std::string> bytes = ReadPrivateFile(path);
  if (!bytes.ok()) {
    log.Error("error reading file: %s", bytes.error());
    return bytes.error();
  }
  Result<UpdatePackageManifest> manifest = ParseManifest(*bytes);
  if (!manifest.ok()) log.Error("error unmarshalling json: %s", manifest.error());
  return manifest;
}

}  // namespace

// JSON null decodes to a manifest with every field empty, which CheckPackage then refuses for its
// empty sha256sum. The loop stops at the first member of a wrong type.
Result<UpdatePackageManifest> ParseManifest(std::string_view bytes) {
  Result<nlohmann::json> parsed = json::Parse(bytes);
  if (!parsed.ok()) return Error("manifest is not JSON");
  const nlohmann::json& json = *parsed;
  UpdatePackageManifest manifest;
  if (json.is_null()) return manifest;
  if (!json.is_object()) return Error("manifest is not a JSON object");
  for (auto [key, field] : {std::pair{"sha256sum", &manifest.Sha256sum}, std::pair{"hwRevision", &manifest.HwRevision},
                            std::pair{"fwVersion", &manifest.FwVersion}}) {
    if (Error err = TextMember(json, key, *field); !err.ok()) return err;
  }
  return manifest;
}

// Accepts exactly 64 characters, each 0-9, a-f or A-F; for example, a 63-digit text or one holding
// 'g' fails.
bool IsSha256Text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Opening with O_NOFOLLOW makes a symbolic link as the final path component fail. The file is read
// in 64 KiB chunks with EINTR retried, and the digest comes back as lowercase hex, 64 characters
// for SHA-256.
Result<std::string> FileSha256(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return utils::SystemError("open", path, errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("sha256: cannot start");
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return utils::SystemError("read", path, errno);
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  // Each byte becomes two lowercase digits, high nibble first; for example, 0x3f gives "3f".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int n = 0; n < length; ++n) {
    out += kHex[digest[n] >> 4];
    out += kHex[digest[n] & 0x0F];
  }
  return out;
}

// The key file must hold a PEM public key; the returned SigningKey owns the EVP_PKEY and frees it
// in its destructor.
Result<std::shared_ptr<const SigningKey>> SigningKey::Load(const std::string& path) {
  Result<std::string> pem = ReadPrivateFile(path);
  if (!pem.ok()) return Error(Format("signing key: %s", pem.error()));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return Error(Format("signing key %s: no public key: %s", path, OpenSslReason()));
  return std::shared_ptr<const SigningKey>(new SigningKey(key));
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

Error SigningKey::Verify(std::string_view data, std::string_view signature) const {
  auto* key = static_cast<EVP_PKEY*>(key_);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 and Ed448 sign the message itself; the others a SHA-256 digest of it.
  const EVP_MD* md = (EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448")) ? nullptr : EVP_sha256();
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    return Error(Format("signature check cannot start: %s", OpenSslReason()));
  }
  int verified = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Clears whatever the verify queued, so a mismatch leaves no stale entry behind for a later
  // OpenSslReason.
  ERR_clear_error();
  // Only 1 is a match; 0 and negative results are both refused.
  if (verified != 1) return Error("the signature does not match");
  return Error();
}

Result<CheckedPackage> CheckPackage(const std::vector<std::string>& paths, const PackageRules& rules,
                                    const logging::Logger& log) {
  CheckedPackage package;
  UpdatePackageManifest manifest;
  bool decoded = false;
  std::string image_suffix = Lower(rules.image_suffix);
  for (const std::string& path : paths) {
    std::string lower = Lower(path);
    if (EndsWith(lower, image_suffix)) {
      package.image = path;
    } else if (EndsWith(lower, ".json")) {
      package.manifest = path;
      // Reset before each read, so a later undecodable manifest leaves decoded false even after an
      // earlier good one.
      decoded = false;
      Result<UpdatePackageManifest> read = ReadManifest(path, log);
      if (!read.ok()) {
        if (rules.bad_manifest_ends_check) return read.error();
        continue;
      }
      manifest = std::move(*read);
      decoded = true;
    }
  }
  // Both missing-part errors carry kIncompletePackage, which UnpackNodePackage does not log.
  if (package.image.empty()) return Error("the package holds no image", kIncompletePackage);
  if (manifest.Sha256sum.empty()) return Error("the manifest names no sha256sum", kIncompletePackage);
  if (!IsSha256Text(manifest.Sha256sum)) {
    return Error(Format("sha256sum %q is not 64 hexadecimal digits", manifest.Sha256sum));
  }
  // Under manifest_names_hw_revision the revision must match even without a key; for example, a
  // manifest naming r1 fails against rules naming r2.
  if (rules.manifest_names_hw_revision && manifest.HwRevision != rules.hw_revision) {
    return Error(Format("the manifest is for hardware revision %q, not %q", manifest.HwRevision, rules.hw_revision));
  }
  if (rules.key) {
    // Only the last manifest is signed and trusted; its own fields must name what was asked.
    if (!decoded) return Error(Format("manifest %s cannot be read", package.manifest));
    Result<std::string> bytes = ReadPrivateFile(package.manifest);
    Result<std::string> signature = ReadPrivateFile(package.manifest + std::string(kSignatureSuffix));
    if (!bytes.ok()) return bytes.error();
    if (!signature.ok()) return Error(Format("manifest %s has no signature: %s", package.manifest, signature.error()));
    if (Error err = rules.key->Verify(*bytes, *signature); !err.ok()) {
      return Error(Format("manifest %s: %s", package.manifest, err));
    }
    if (manifest.HwRevision != rules.hw_revision || manifest.FwVersion != rules.version) {
      return Error(Format("the signed manifest names %s %s, not %s %s", manifest.HwRevision, manifest.FwVersion,
                          rules.hw_revision, rules.version));
    }
  }
  // The digest is computed last and compared in lowercase, so an uppercase sha256sum in the
  // manifest still matches.
  Result<std::string> digest = FileSha256(package.image);
  if (!digest.ok()) return digest.error();
  if (*digest != Lower(manifest.Sha256sum)) {
    return Error(Format("image %s has sha256 %s, the manifest names %s", package.image, *digest, manifest.Sha256sum));
  }
  package.sha256 = manifest.Sha256sum;
  return package;
}

}  // namespace tyvo::updater
