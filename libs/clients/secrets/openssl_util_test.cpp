#include "libs/clients/secrets/openssl_util.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace tyvo::secrets {
namespace {

std::string SeedKeyDer() {
  std::ifstream in(std::string(TYVO_SOURCE_DIR) + "/libs/clients/secrets/fuzz_seeds/test_rsa_key.pem");
  const std::string pem(std::istreambuf_iterator<char>(in), {});
  std::optional<PemBlock> block = DecodeFirstPemBlock(pem);
  EXPECT_TRUE(block.has_value());
  return block ? block->bytes : "";
}

TEST(OpenSslUtilTest, KeysParseAlikeBeforeAndAfterFailedInputs) {
  const std::string der = SeedKeyDer();
  Result<Key> first = ParsePkcs1PrivateKey(der);
  ASSERT_TRUE(first.ok()) << first.error().message();
  for (const std::string& bad : {std::string(), std::string("\x30\x03\x02\x01", 4), der.substr(0, der.size() / 2)}) {
    EXPECT_FALSE(ParsePkcs1PrivateKey(bad).ok());
  }
  EXPECT_EQ(ParsePkcs1PrivateKey(der + "x").error().message(), "unable to parse PKCS#1 RSA private key: trailing data");
  Result<Key> again = ParsePkcs1PrivateKey(der);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_NE(first->get(), again->get()) << "each parse owns its own key";
  EXPECT_EQ(MarshalPkcs1PrivateKey(again->get()).value_or(""), der);
  EXPECT_EQ(MarshalPkcs1PrivateKey(first->get()).value_or(""), der);
}

// The fuzz target parses keys on every input; a parse that costs milliseconds leaves it a few
// dozen inputs a second.
TEST(OpenSslUtilTest, ParsingAKeyIsCheap) {
  const std::string der = SeedKeyDer();
  const std::clock_t start = std::clock();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(ParsePkcs1PrivateKey(der).ok());
    ASSERT_FALSE(ParsePkcs1PrivateKey(der.substr(0, 40)).ok());
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 1.5) << "processor time for 2,000 parses";
}

}  // namespace
}  // namespace tyvo::secrets
