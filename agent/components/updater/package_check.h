// What makes an unpacked update package trustworthy: its manifest, the SHA-256 digest of its
// image, and (when a signing key is configured) a detached signature of the manifest.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"
#include "libs/base/error_kinds.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::updater {

// The JSON manifest inside a package: {"sha256sum", "hwRevision", "fwVersion"}. Missing keys
// read as empty texts, other keys are ignored; a value that is not a text is an error.
struct UpdatePackageManifest {
  std::string Sha256sum;
  std::string HwRevision;
  std::string FwVersion;
};
Result<UpdatePackageManifest> ParseManifest(std::string_view bytes);

// 64 hexadecimal digits, either case.
bool IsSha256Text(std::string_view text);

// The SHA-256 digest of the file's bytes as lower-case hexadecimal digits, read in pieces.
Result<std::string> FileSha256(const std::string& path);

// A public key (PEM) that signs package manifests.
class SigningKey {
 public:
  static Result<std::shared_ptr<const SigningKey>> Load(const std::string& path);
  ~SigningKey();
  // Ok when `signature` is the key's signature of exactly `data` (SHA-256 for RSA and EC keys).
  Error Verify(std::string_view data, std::string_view signature) const;

 private:
  explicit SigningKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY
};

// The suffix of a manifest's detached signature file.
inline constexpr std::string_view kSignatureSuffix = ".sig";

// What a package must satisfy.
struct PackageRules {
  std::string image_suffix;                 // ".swu" (node image) or ".bin" (endpoint firmware), any case
  std::string hw_revision;                  // asked for
  std::string version;                      // asked for
  bool manifest_names_hw_revision = false;  // the manifest's hwRevision must equal hw_revision
  bool bad_manifest_ends_check = false;     // an unreadable manifest fails the package at once
  std::shared_ptr<const SigningKey> key;    // none: the digest alone is checked
};

struct CheckedPackage {
  std::string image;     // path
  std::string manifest;  // path
  std::string sha256;    // the manifest's text
};

// A package that has no image or no digest at all (it is not an update) fails with the kind
// kIncompletePackage (libs/base/error_kinds.h).

// Picks the image (the last path ending in the image suffix) and the manifest (the last path
// ending in ".json") among unpacked paths in archive order and checks them against `rules`.
// Manifests that cannot be read or decoded are logged with "error reading file: %s" and
// "error unmarshalling json: %s".
Result<CheckedPackage> CheckPackage(const std::vector<std::string>& paths, const PackageRules& rules,
                                    const logging::Logger& log);

}  // namespace tyvo::updater
