// A firmware image that the updater has unpacked for an endpoint.
#pragma once

#include <string>

namespace tyvo::acquisition::update {

struct UpdatePackage {
  std::string HwRevision;
  std::string FwVersion;
  std::string BinFilePath;
  std::string ManifestFilePath;
  std::string Sha256sum;

  // An image is usable only with both its file and its digest.
  bool IsReadyForUpdate() const { return !Sha256sum.empty() && !BinFilePath.empty(); }

  friend bool operator==(const UpdatePackage&, const UpdatePackage&) = default;
};

}  // namespace tyvo::acquisition::update
