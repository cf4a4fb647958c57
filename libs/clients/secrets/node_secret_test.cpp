/*
 * Exercises NodeSecret against a real temporary folder: opening with or without rsa_private.pem,
 * generating and reusing the node key, the public key and the JWT signatures made with it, and the
 * CA certificate pair with its thumbprint and its handling of damaged or mismatched files.
 * KeyFolderTest points folder_ at a keys subfolder that does not exist yet, and its helpers write,
 * read, stat and list files in it. The parsing helpers read the written PEM files back through the
 * same openssl_util functions the code uses, and Base64UrlDecode opens the compact JWT parts so
 * that OpenSSL can check them directly.
 */
#include "libs/clients/secrets/node_secret.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "libs/base/replace_file.h"
#include "libs/clients/secrets/ca_certificate.h"
#include "libs/clients/secrets/key_files.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::secrets {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

class KeyFolderTest : public ::testing::Test {
 protected:
  // folder_ is only a path; each test decides whether the folder exists, because NewSecreter must
  // accept a missing one.
  void SetUp() override { folder_ = (root_ / "keys").string(); }

  // A failure is recorded through EXPECT and nullptr is still returned, so callers ASSERT on the
  // result before using it.
  std::shared_ptr<NodeSecret> Open() {
    Result<std::shared_ptr<NodeSecret>> secret = NewSecreter(folder_);
    EXPECT_TRUE(secret.ok()) << secret.error().message();
    return secret.ok() ? *secret : nullptr;
  }
  // Creates the folder when needed; the ofstream truncates, so each call replaces the file's whole
  // contents.
  void WriteFile(const std::string& name, const std::string& text) {
    fs::create_directories(folder_);
    std::ofstream(folder_ + "/" + name) << text;
  }
  // A missing file reads as "<missing>", which matches no PEM text, so a comparison fails instead
  // of throwing.
  std::string ReadFile(const std::string& name) { return ReadFileBytes(folder_ + "/" + name).value_or("<missing>"); }
  // Returns the permission bits only; a failed stat leaves st zeroed, which gives 0.
  unsigned Mode(const std::string& name) {
    struct stat st {};
    ::stat((folder_ + "/" + name).c_str(), &st);
    return st.st_mode & 0777;
  }
  // Sorted so that results do not depend on directory order; comparing the whole list also shows
  // that no temporary file was left behind.
  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  tyvo::testing::TempFolder temp_{"tyvo_keys_"};
  // root_ is declared after temp_ because members are initialized in declaration order and root_
  // reads temp_.path().
  fs::path root_ = temp_.path();
  std::string folder_;
};

// Returns nullptr when there is no block or the DER does not parse, and checks the block type
// along the way.
Key KeyFromPemFile(const std::string& text) {
  std::optional<PemBlock> block = DecodeFirstPemBlock(text);
  if (!block) return nullptr;
  EXPECT_EQ(block->type, "RSA PRIVATE KEY");
  return ParsePkcs1PrivateKey(block->bytes).value_or(nullptr);
}

Certificate CertificateFromPemFile(const std::string& text) {
  std::optional<PemBlock> block = DecodeFirstPemBlock(text);
  if (!block) return nullptr;
  EXPECT_EQ(block->type, "CERTIFICATE");
  return ParseCertificate(block->bytes).value_or(nullptr);
}

// Turns base64url into standard base64, pads it to a multiple of 4 and decodes it. EVP_DecodeBlock
// counts padding as zero bytes, so the result is cut by the number of '=' characters: 6 characters
// become 8 with two '=', decode to 6 bytes and are cut to 4.
std::string Base64UrlDecode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n) - std::count(text.begin(), text.end(), '='));
  return out;
}

TEST(NodeSecretOpenTest, EmptyPathIsRefused) {
  Result<std::shared_ptr<NodeSecret>> secret = NewSecreter("");
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().message(), "secret folder path is mandatory");
}

TEST_F(KeyFolderTest, MissingFolderOpensWithoutKeyAndGenerateCreatesItOnce) {
  std::shared_ptr<NodeSecret> secret = Open();
  ASSERT_TRUE(secret);
  // Opening must not create the folder; only GenerateRSASecrets does that.
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(secret->GetPublicSecret().error().message(), kNoKeyMessage);
  // This signer is taken before any key exists, and it is used again after generation to show that
  // it reads the key held at signing time.
  JWTSigner signer = secret->GetJWTSigner();  // taken before the key exists
  EXPECT_EQ(signer(Jwt{}).error().message(), kNoKeyMessage);

  ASSERT_TRUE(secret->GenerateRSASecrets().ok());
  std::string first = ReadFile("rsa_private.pem");
  EXPECT_EQ(Mode("rsa_private.pem"), 0600u);
  // Only the final name remains, so the temporary file was renamed away.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"rsa_private.pem"});
  Key key = KeyFromPemFile(first);
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_TRUE(signer(Jwt{}).ok()) << "a signer uses the key held when it signs";

  // A second call keeps the held key, so the file bytes stay the same.
  ASSERT_TRUE(secret->GenerateRSASecrets().ok());
  EXPECT_EQ(ReadFile("rsa_private.pem"), first);

  // A fresh object reads the same key back.
  std::shared_ptr<NodeSecret> reopened = Open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened->GetPublicSecret(), *secret->GetPublicSecret());
}

// Reads the PEM with PEM_read_bio_PUBKEY to prove that it is SubjectPublicKeyInfo, then matches it
// against the private key on disk.
TEST_F(KeyFolderTest, PublicKeyIsTheSubjectPublicKeyInfoOfTheHeldKey) {
  std::shared_ptr<NodeSecret> secret = Open();
  ASSERT_TRUE(secret->GenerateRSASecrets().ok());
  Result<std::string> pem = secret->GetPublicSecret();
  ASSERT_TRUE(pem.ok());
  EXPECT_EQ(pem->rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  Key public_key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(EVP_PKEY_is_a(public_key.get(), "RSA"));
  EXPECT_EQ(EVP_PKEY_get_bits(public_key.get()), 2048);
  Key private_key = KeyFromPemFile(ReadFile("rsa_private.pem"));
  EXPECT_EQ(EVP_PKEY_eq(public_key.get(), private_key.get()), 1);
}

TEST_F(KeyFolderTest, KeyFileContents) {
  Key valid = GenerateRsaKey(2048).value_or(nullptr);
  std::string valid_pem = EncodePemBlock("RSA PRIVATE KEY", MarshalPkcs1PrivateKey(valid.get()).value_or(""));
  // Each case overwrites rsa_private.pem and reopens the folder: opens tells whether NewSecreter
  // succeeds, and has_key tells whether the opened object holds a key. Text with no complete block
  // opens keyless, while a complete block that is not PKCS#1 RSA DER fails the open.
  struct Case {
    const char* name;
    std::string text;
    bool opens;
    bool has_key;
  } cases[] = {
      {"valid", valid_pem, true, true},
      {"text before the block", "comment\n" + valid_pem, true, true},
      {"no PEM block", "just some text\n", true, false},
      {"empty file", "", true, false},
      {"block without end line", valid_pem.substr(0, valid_pem.size() / 2), true, false},
      {"block of damaged DER", EncodePemBlock("RSA PRIVATE KEY", "\x30\x82\x01\x00garbage"), false, false},
      {"PKCS#8 instead of PKCS#1", EncodePemBlock("PRIVATE KEY", "\x30\x03\x02\x01\x00"), false, false},
  };
  for (const Case& c : cases) {
    WriteFile("rsa_private.pem", c.text);
    Result<std::shared_ptr<NodeSecret>> secret = NewSecreter(folder_);
    ASSERT_EQ(secret.ok(), c.opens) << c.name;
    if (secret.ok()) {
      EXPECT_EQ((*secret)->GetPublicSecret().ok(), c.has_key) << c.name;
    }
  }
}

// A path beneath a plain file cannot be looked up, which is an error, unlike a path that simply
// does not exist.
TEST_F(KeyFolderTest, FolderThatCannotBeLookedUpIsAnError) {
  WriteFile("plain", "not a folder");
  EXPECT_FALSE(NewSecreter(folder_ + "/plain/keys").ok());
}

TEST_F(KeyFolderTest, SignedJwtVerifiesWithThePublicKeyAndKeepsItsClaims) {
  std::shared_ptr<NodeSecret> secret = Open();
  ASSERT_TRUE(secret->GenerateRSASecrets().ok());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  Jwt token;
  // The expiry is 24 hours after issue, so exp minus iat must come back as 86400.
  token.claims = StandardClaims{.audience = "my-project", .expires = now + 24 * 3600, .issued = now}.ToJson();
  Result<std::string> compact = secret->GetJWTSigner()(token);
  ASSERT_TRUE(compact.ok()) << compact.error().message();

  std::size_t first_dot = compact->find('.');
  std::size_t second_dot = compact->find('.', first_dot + 1);
  ASSERT_NE(second_dot, std::string::npos);
  std::string header = Base64UrlDecode(compact->substr(0, first_dot));
  std::string claims = Base64UrlDecode(compact->substr(first_dot + 1, second_dot - first_dot - 1));
  std::string signature = Base64UrlDecode(compact->substr(second_dot + 1));
  EXPECT_EQ(header, R"({"alg":"RS256","typ":"JWT"})");
  auto decoded = nlohmann::ordered_json::parse(claims);
  // The ordered parse keeps the serialized order, which shows that aud comes first.
  EXPECT_EQ(decoded.begin().key(), "aud");
  EXPECT_EQ(decoded["aud"], "my-project");
  EXPECT_EQ(decoded["exp"].get<std::int64_t>() - decoded["iat"].get<std::int64_t>(), 24 * 3600);

  Key key = KeyFromPemFile(ReadFile("rsa_private.pem"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // RS256 signs the text up to the second dot: the encoded header, a dot and the encoded claims.
  std::string input = compact->substr(0, second_dot);
  ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()),
            1);
  // Flipping one bit of the signed input must make verification fail, which shows that the check
  // above is not vacuous.
  input.back() ^= 1;
  EXPECT_NE(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()),
            1);
}

TEST_F(KeyFolderTest, CreateCaCertificateWritesAMatchingSelfSignedPair) {
  fs::create_directories(folder_);
  std::shared_ptr<NodeSecret> secret = Open();
  // An empty folder, and then a certificate with no key beside it, both count as missing.
  EXPECT_FALSE(*secret->CaExists());
  WriteFile("nodeCert.pem", "only the certificate");
  EXPECT_FALSE(*secret->CaExists());

  auto before = system_clock::now();
  ASSERT_TRUE(secret->CreateCaCertificate().ok());
  EXPECT_TRUE(*secret->CaExists());
  EXPECT_EQ(Mode("nodeCert.pem"), 0644u);
  EXPECT_EQ(Mode("nodeCertKey.pem"), 0600u);
  // Exactly the two final files remain, with no temporary names left.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"nodeCert.pem", "nodeCertKey.pem"}));
  EXPECT_EQ(secret->GetX509KeyPair(),
            (NodeSecret::X509KeyPair{folder_ + "/nodeCertKey.pem", folder_ + "/nodeCert.pem"}));

  Certificate certificate = CertificateFromPemFile(ReadFile("nodeCert.pem"));
  Key key = KeyFromPemFile(ReadFile("nodeCertKey.pem"));
  ASSERT_TRUE(certificate && key);
  X509* x = certificate.get();
  EXPECT_EQ(X509_check_private_key(x, key.get()), 1);
  // A self-signed certificate verifies with its own key, and its subject equals its issuer below.
  EXPECT_EQ(X509_verify(x, key.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 1);
  EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);

  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(x), subject, sizeof subject);
  EXPECT_STREQ(subject, "/C=US/ST=/L=New York/street=New York/postalCode=90210/O=Corvane");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);

  EXPECT_EQ(X509_check_ca(x), 1);
  EXPECT_EQ(X509_get_key_usage(x), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(x), static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));

  std::tm not_before{};
  ASN1_TIME_to_tm(X509_get0_notBefore(x), &not_before);
  EXPECT_EQ(timegm(&not_before), 1622509200);  // 2021-06-01 01:00:00 UTC
  std::tm not_after{};
  ASN1_TIME_to_tm(X509_get0_notAfter(x), &not_after);
  std::time_t now = system_clock::to_time_t(before);
  std::tm today{};
  gmtime_r(&now, &today);
  // notAfter is compared by calendar year, 99 years after the year of creation, so the exact
  // second does not matter.
  EXPECT_EQ(not_after.tm_year, today.tm_year + 99);
}

// CaNotAfter adds 99 to the year and keeps the time of day; a leap-day start, whose day does not
// exist 99 years later, rolls into the following day.
TEST(CaValidityTest, NinetyNineCalendarYearsLater) {
  using namespace std::chrono;
  SysTime leap_day = SysTime(sys_days(year(2024) / 2 / 29) + hours(5));
  EXPECT_EQ(CaNotAfter(leap_day), SysTime(sys_days(year(2123) / 3 / 1) + hours(5)));
  SysTime plain = SysTime(sys_days(year(2026) / 12 / 16) + minutes(7));
  EXPECT_EQ(CaNotAfter(plain), SysTime(sys_days(year(2125) / 12 / 16) + minutes(7)));
}

TEST_F(KeyFolderTest, ThumbprintIsTheSha1OfTheDerAndStaysCached) {
  fs::create_directories(folder_);
  std::shared_ptr<NodeSecret> secret = Open();
  // Before any certificate exists the thumbprint is an error and nothing gets cached.
  EXPECT_FALSE(secret->GetX509thumbprint().ok());
  ASSERT_TRUE(secret->CreateCaCertificate().ok());

  Certificate certificate = CertificateFromPemFile(ReadFile("nodeCert.pem"));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // X509_digest gives the reference SHA-1, which is hex-encoded by hand to compare with
  // HexDigest's output.
  ASSERT_EQ(X509_digest(certificate.get(), EVP_sha1(), digest, &length), 1);
  std::string expected;
  char hex[3];
  for (unsigned int n = 0; n < length; ++n) {
    std::snprintf(hex, sizeof hex, "%02x", digest[n]);
    expected += hex;
  }
  Result<std::string> thumbprint = secret->GetX509thumbprint();
  ASSERT_TRUE(thumbprint.ok()) << thumbprint.error().message();
  EXPECT_EQ(thumbprint->size(), 40u);
  EXPECT_EQ(*thumbprint, expected);

  // Replacing the pair leaves the cached thumbprint of the same object unchanged, while a fresh
  // object reads the new certificate.
  ASSERT_TRUE(secret->CreateCaCertificate().ok());
  EXPECT_EQ(*secret->GetX509thumbprint(), expected);
  std::shared_ptr<NodeSecret> fresh = Open();
  EXPECT_NE(*fresh->GetX509thumbprint(), expected);
}

TEST_F(KeyFolderTest, DamagedOrMismatchedCertificateFiles) {
  fs::create_directories(folder_);
  ASSERT_TRUE(Open()->CreateCaCertificate().ok());
  std::string first_key = ReadFile("nodeCertKey.pem");
  // A second object makes a second pair, so first_key no longer matches the certificate on disk.
  ASSERT_TRUE(Open()->CreateCaCertificate().ok());

  // A certificate beside the key of another one, as a crash between the renames would leave.
  WriteFile("nodeCertKey.pem", first_key);
  EXPECT_FALSE(*Open()->CaExists());

  // With no PEM block in the certificate file, CaExists gives false, while GetX509thumbprint fails
  // with a message naming the missing block.
  WriteFile("nodeCert.pem", "no block here");
  EXPECT_FALSE(*Open()->CaExists());
  Result<std::string> thumbprint = Open()->GetX509thumbprint();
  ASSERT_FALSE(thumbprint.ok());
  EXPECT_NE(thumbprint.error().message().find("holds no PEM block"), std::string::npos);

  // A block whose DER is not a certificate also makes the thumbprint fail.
  WriteFile("nodeCert.pem", EncodePemBlock("CERTIFICATE", "\x30\x03garbage"));
  EXPECT_FALSE(Open()->GetX509thumbprint().ok());
}

}  // namespace
}  // namespace tyvo::secrets
