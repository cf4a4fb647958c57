// Test helper: update packages built in the test (zip archives with a manifest and an image,
// optionally a manifest signature) and fake endpoints and devices for the updater.
#pragma once

#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/acquisition/common/package_slot.h"
#include "libs/clients/secrets/openssl_util.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::updater::testing {

// One archive member: its name inside the zip and its content bytes.
struct ZipEntry {
  std::string name;
  std::string data;
};

// The bytes of a zip archive holding the entries in order.
inline std::string ZipBytes(const std::vector<ZipEntry>& entries) {
  // libzip writes to a path, so the archive is built in a temporary folder that is removed when
  // `folder` leaves scope, after the bytes have been read back.
  const tyvo::testing::TempFolder folder("updater_zip_");
  const std::string path = folder / "package.zip";
  int error = 0;
  // ZIP_TRUNCATE starts from an empty archive even if the file exists.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const ZipEntry& e : entries) {
    // With freep set to 0 the source borrows e.data without copying, so the entries must stay
    // alive until zip_close, when libzip reads them.
    zip_source_t* src = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
    // ZIP_FL_OVERWRITE lets a repeated name replace the earlier entry, and ZIP_FL_ENC_RAW stores
    // the name bytes as given.
    zip_int64_t index = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    // Marks the entry as made on Unix, with a regular-file mode in the upper 16 bits of the
    // external attributes, so unpacked members come out as ordinary files.
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100644u << 16);
  }
  // The archive is written to disk only here, so the read below must come after this call.
  zip_close(zip);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The hex SHA-256 digest, in the form the manifest's sha256sum field holds.
inline std::string Sha256Hex(std::string_view bytes) { return secrets::HexDigest(EVP_sha256(), bytes); }

// Built by plain concatenation with no escaping, so the values must not contain quotes or
// backslashes.
inline std::string ManifestJson(const std::string& sha256, const std::string& hw, const std::string& fw) {
  return R"({"sha256sum":")" + sha256 + R"(","hwRevision":")" + hw + R"(","fwVersion":")" + fw + R"("})";
}

// An RSA key that signs manifests, with its public half written as PEM to a file.
class TestSigner {
 public:
  // Each signer generates its own 2048-bit key, so a signature from one signer does not match
  // another signer's public key.
  TestSigner() : key_(*secrets::GenerateRsaKey(2048)) {}
  std::string PublicPem() const { return *secrets::PublicKeyPem(key_.get()); }
  std::string Sign(std::string_view data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get());
    std::size_t size = 0;
    auto* in = reinterpret_cast<const unsigned char*>(data.data());
    // The first call, with a null buffer, only reports the largest signature size.
    EVP_DigestSign(ctx.get(), nullptr, &size, in, data.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, in, data.size());
    // The second call stores the actual length, which may be below the estimate, so the string is
    // cut to it.
    signature.resize(size);
    return signature;
  }

 private:
  secrets::Key key_;
};

// A package: image and manifest (digest of the image unless `sha256` is given), signed when a
// signer is given.
struct PackageSpec {
  std::string image_name = "image.swu";
  std::string image = "image bytes";
  std::string hw = "2.0";
  std::string fw = "1.3.0";
  std::string sha256;  // empty: the image's digest
  // Null leaves the package unsigned, with no manifest.json.sig entry.
  const TestSigner* signer = nullptr;
};
// With sha256 empty, the manifest carries the image's true digest, so the package passes a digest
// check; a non-empty sha256 forces a mismatch. Entries go in the order image, manifest, signature.
inline std::string PackageBytes(const PackageSpec& package) {
  std::string manifest =
      ManifestJson(package.sha256.empty() ? Sha256Hex(package.image) : package.sha256, package.hw, package.fw);
  std::vector<ZipEntry> entries = {{package.image_name, package.image}, {"manifest.json", manifest}};
  // The signature covers exactly the manifest bytes that go into the archive.
  if (package.signer != nullptr) entries.push_back({"manifest.json.sig", package.signer->Sign(manifest)});
  return ZipBytes(entries);
}

// An endpoint with a fixed identity and a package flag; every other operation does nothing.
class FakeEndpoint final : public acquisition::Endpoint {
 public:
  // The revisions are what Info reports back.
  FakeEndpoint(std::string id, std::vector<acquisition::Revision> revisions)
      : id_(std::move(id)), revisions_(std::move(revisions)) {}

  Result<acquisition::EndpointConfigInstance> ApplyConfiguration() override {
    return acquisition::EndpointConfigInstance{};
  }
  Error Close() override { return Error(); }
  Result<acquisition::EndpointDfuResult> Dfu(const acquisition::Bytes&, const acquisition::Bytes&, Duration) override {
    return acquisition::EndpointDfuResult{};
  }
  int GetLinkRssi() override { return 127; }
  // Returns whatever SetOTAPackageAvailable last stored in the slot.
  std::optional<acquisition::UpdatePackage> GetOTAPackageAvailable() override { return flag_.Get(); }
  Duration GetSamplingDuration() override { return {}; }
  Duration GetSamplingInterval() override { return {}; }
  std::string ID() override { return id_; }
  Result<acquisition::EndpointInfo> Info() override {
    acquisition::EndpointInfo info;
    info.Revisions = revisions_;
    return info;
  }
  bool IsReady() override { return true; }
  acquisition::Readiness IsReadyWithReason() override { return {true, {}}; }
  Result<acquisition::EpLogEvent> LogEvent() override { return acquisition::EpLogEvent{}; }
  acquisition::EndpointMetrics Metrics() override { return {}; }
  int Num() override { return 0; }
  // A fresh channel on each call; nothing here writes to it.
  acquisition::ReadyQueue ReadyChan() override { return std::make_shared<Channel<bool>>(); }
  Error RemoveSample(int, acquisition::Timestamp) override { return Error(); }
  acquisition::SampleRead Sample(int, std::uint8_t, bool) override { return {}; }
  void SetOTAPackageAvailable(acquisition::UpdatePackage package) override { flag_.Set(std::move(package)); }
  Error SetTime(acquisition::Timestamp) override { return Error(); }
  Error Sleep() override { return Error(); }
  Error SleepWithDuration(Duration) override { return Error(); }
  Result<acquisition::EndpointStats> Stats() override { return acquisition::EndpointStats{}; }
  Result<acquisition::EndpointStatus> Status() override { return acquisition::EndpointStatus{}; }
  std::string String() override { return id_; }
  Error UpdateInfo() override { return Error(); }

 private:
  std::string id_;
  std::vector<acquisition::Revision> revisions_;
  // Holds the flagged package; SetOTAPackageAvailable writes it, and tests read it back through
  // GetOTAPackageAvailable.
  acquisition::PackageSlot flag_;
};

// A device that only hands out the endpoints it was built with.
class FakeDevice final : public acquisition::Device {
 public:
  explicit FakeDevice(std::vector<std::shared_ptr<acquisition::Endpoint>> endpoints)
      : endpoints_(std::move(endpoints)) {}
  Error Close() override { return Error(); }
  std::vector<std::shared_ptr<acquisition::Endpoint>> Endpoints() override { return endpoints_; }
  int ID() override { return 0; }
  Error NewEndpoint(int, const std::string&, const std::vector<std::string>&, const acquisition::EndpointCfg&,
                    const acquisition::PerEpCFG&) override {
    // Creating endpoints always fails on this device.
    return Error("not here");
  }
  acquisition::DeviceType Type() override { return {}; }

 private:
  std::vector<std::shared_ptr<acquisition::Endpoint>> endpoints_;
};

}  // namespace tyvo::updater::testing
