/*
 * Tests the package checks along the updater's own path: manifest texts go through ParseManifest,
 * and zip archives built from named entries are written to a scratch folder, passed to
 * UnpackIntoPlace and then reread by UnpackedPackage. Each table case unpacks into a freshly
 * emptied version folder "ep2", so an earlier case's package can never satisfy a later one.
 * Refused cases are matched by a substring of the error message, so the wording of errors in the
 * checking code and in these tables must change together.
 */
#include "agent/components/updater/package_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/components/updater/package_store.h"
#include "agent/components/updater/testing/update_packages.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Missing keys, a JSON null document and a null value all read as an empty digest. Only a value
// that is not a text, a document that is not an object, or text that is not JSON fails, and each
// failure has its exact message.
TEST(PackageCheckTest, ManifestDecoding) {
  struct Case {
    std::string text;
    std::string sha;    // expected when no error
    std::string error;  // expected error, empty for none
  } cases[] = {
      {R"({"sha256sum":"ab","hwRevision":"ep2","fwVersion":"1.0","other":5})", "ab", ""},
      {"{}", "", ""},
      {"null", "", ""},
      {R"({"sha256sum":null})", "", ""},
      {R"({"sha256sum":7})", "", "manifest: sha256sum is not a text"},
      {"[1]", "", "manifest is not a JSON object"},
      {"{", "", "manifest is not JSON"},
  };
  for (const Case& c : cases) {
    Result<UpdatePackageManifest> manifest = ParseManifest(c.text);
    // An empty expected error means the text must decode. The digest is the only field compared,
    // so hwRevision and fwVersion are decoded in the first case but not checked.
    if (c.error.empty()) {
      ASSERT_TRUE(manifest.ok()) << c.text;
      EXPECT_EQ(manifest->Sha256sum, c.sha);
    } else {
      ASSERT_FALSE(manifest.ok()) << c.text;
      EXPECT_EQ(manifest.error().message(), c.error);
    }
  }
}

// One scratch folder per test. Archive always writes to the same path, archive.zip, so each call
// replaces the bytes written by the previous one.
class PackageFolderTest : public ::testing::Test {
 protected:
  // Unpacks the entries into a fresh folder "ep2" of the scratch folder.
  Result<CheckedPackage> UnpackFresh(const std::vector<ZipEntry>& entries, const PackageRules& rules) {
    fs::path folder = dir_ / "ep2";
    // Emptying the folder first means a case never sees the package that an earlier case moved
    // into place. Without it, an accepted earlier package would still sit under "package", and the
    // check that a refused case leaves no package would fail.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return UnpackIntoPlace(Archive(entries), folder.string(), rules, log_);
  }

  std::string Archive(const std::vector<ZipEntry>& entries) {
    std::string path = (dir_ / "archive.zip").string();
    // The temporary ofstream is flushed and closed at the end of this statement, before the path
    // is returned and unpacked.
    std::ofstream(path, std::ios::binary) << ZipBytes(entries);
    return path;
  }

  tyvo::testing::TempFolder temp_{"package_check_test."};
  // Members are initialised in declaration order, so dir_ must follow temp_; swapping them would
  // read the path of a TempFolder not yet constructed.
  fs::path dir_ = temp_.path();
  logging::Logger log_;
};

TEST_F(PackageFolderTest, ImageDigestAndNamesAreChecked) {
  std::string image = "firmware";
  // good is the digest of the image bytes, and upper is the same digits in upper case, which shows
  // that the digest comparison ignores case.
  std::string good = Sha256Hex(image);
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // In the "not 64 hex digits" case, dropping the first digit and appending "g" keeps the length
  // at 64, so only the character check can refuse it. In the "no image" case, "fw.img" lacks the
  // ".bin" suffix, so the package holds no image.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: accepted
  } cases[] = {
      {"digest in upper case, image name in upper case",
       {{"fw.BIN", image}, {"m.json", ManifestJson(upper, "ep2", "2.0")}},
       ""},
      {"last image and last manifest win",
       {{"a.bin", "other"},
        {"a.json", ManifestJson(Sha256Hex("other"), "ep2", "2.0")},
        {"b.bin", image},
        {"b.json", ManifestJson(good, "ep2", "2.0")}},
       ""},
      {"digest of other bytes",
       {{"fw.bin", image}, {"m.json", ManifestJson(Sha256Hex("x"), "ep2", "2.0")}},
       "has sha256"},
      {"digest not 64 hex digits",
       {{"fw.bin", image}, {"m.json", ManifestJson(good.substr(1) + "g", "ep2", "2.0")}},
       "is not 64 hexadecimal digits"},
      {"another revision",
       {{"fw.bin", image}, {"m.json", ManifestJson(good, "ep3", "2.0")}},
       R"(the manifest is for hardware revision "ep3", not "ep2")"},
      {"no image", {{"fw.img", image}, {"m.json", ManifestJson(good, "ep2", "2.0")}}, "the package holds no image"},
      {"no digest", {{"fw.bin", image}, {"m.json", ManifestJson("", "ep2", "2.0")}}, "the manifest names no sha256sum"},
  };
  // ".bin" images for revision "ep2" and version "2.0". The manifest's hwRevision must match, an
  // unreadable manifest does not end the check at once, and there is no key, so only the digest is
  // checked.
  PackageRules rules{".bin", "ep2", "2.0", true, false, nullptr};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir_ / "ep2";
    Result<CheckedPackage> checked = UnpackFresh(c.entries, rules);
    if (c.error.empty()) {
      ASSERT_TRUE(checked.ok()) << checked.error().message();
      // The accepted image path must start with the "package" folder, which shows that the paths
      // were rewritten from the temporary unpack folder to the final place.
      EXPECT_EQ(checked->image.substr(0, UnpackedFolder(folder.string()).size()), UnpackedFolder(folder.string()));
      // Reading the package back from disk confirms that the moved package still passes, its image
      // digest included.
      EXPECT_TRUE(UnpackedPackage(folder.string(), rules).ok());
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_NE(checked.error().message().find(c.error), std::string::npos) << checked.error().message();
      // The folder was emptied before this case, so a refused package must leave no "package"
      // folder at all.
      EXPECT_FALSE(fs::exists(UnpackedFolder(folder.string())));
    }
    // No temporary folder is left behind.
    for (auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path().filename(), "package");
  }
}

// The second manifest names the digest of "x" rather than of "two", so that archive is refused
// after unpacking. The package from the first archive must still be in place and still read "one".
TEST_F(PackageFolderTest, ARefusedPackageLeavesThePackageInPlace) {
  PackageRules rules{".bin", "ep2", "2.0", true, false, nullptr};
  std::string folder = (dir_ / "ep2").string();
  fs::create_directories(folder);
  ASSERT_TRUE(UnpackIntoPlace(Archive({{"fw.bin", "one"}, {"m.json", ManifestJson(Sha256Hex("one"), "ep2", "2.0")}}),
                              folder, rules, log_)
                  .ok());
  EXPECT_FALSE(UnpackIntoPlace(Archive({{"fw.bin", "two"}, {"m.json", ManifestJson(Sha256Hex("x"), "ep2", "2.0")}}),
                               folder, rules, log_)
                   .ok());
  Result<CheckedPackage> kept = UnpackedPackage(folder, rules);
  ASSERT_TRUE(kept.ok());
  std::ifstream in(kept->image);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "one");
  // A good new package replaces it.
  ASSERT_TRUE(
      UnpackIntoPlace(Archive({{"fw.bin", "three"}, {"m.json", ManifestJson(Sha256Hex("three"), "ep2", "2.0")}}),
                      folder, rules, log_)
          .ok());
  // sha256 holds the manifest's text unchanged, so it equals the digest that was written into the
  // manifest.
  EXPECT_EQ(UnpackedPackage(folder, rules)->sha256, Sha256Hex("three"));
}

// Only signer's public key is loaded, so stranger's signatures must fail. Each signature travels
// as "m.json.sig", the manifest name plus kSignatureSuffix.
TEST_F(PackageFolderTest, SignedManifests) {
  TestSigner signer, stranger;
  std::ofstream(dir_ / "key.pem") << signer.PublicPem();
  Result<std::shared_ptr<const SigningKey>> key = SigningKey::Load((dir_ / "key.pem").string());
  ASSERT_TRUE(key.ok()) << key.error().message();
  std::string manifest = ManifestJson(Sha256Hex("fw"), "ep2", "2.0");
  // In the "other bytes" case, one appended space means the signed bytes differ from the manifest
  // by a single byte.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"signed", {{"fw.bin", "fw"}, {"m.json", manifest}, {"m.json.sig", signer.Sign(manifest)}}, ""},
      {"signed by a stranger",
       {{"fw.bin", "fw"}, {"m.json", manifest}, {"m.json.sig", stranger.Sign(manifest)}},
       "the signature does not match"},
      {"signature of other bytes",
       {{"fw.bin", "fw"}, {"m.json", manifest}, {"m.json.sig", signer.Sign(manifest + " ")}},
       "the signature does not match"},
      {"unsigned", {{"fw.bin", "fw"}, {"m.json", manifest}}, "has no signature"},
  };
  // These are the same rules as before, now with the loaded key, so an unsigned manifest is
  // refused instead of being checked by digest alone.
  PackageRules rules{".bin", "ep2", "2.0", true, false, *key};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CheckedPackage> checked = UnpackFresh(c.entries, rules);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_NE(checked.error().message().find(c.error), std::string::npos) << checked.error().message();
    }
  }
  // Load must fail on a file that holds no PEM key.
  std::ofstream(dir_ / "bad.pem") << "not a key";
  EXPECT_FALSE(SigningKey::Load((dir_ / "bad.pem").string()).ok());
}

}  // namespace
}  // namespace tyvo::updater
