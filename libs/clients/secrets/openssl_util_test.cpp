#include "libs/clients/secrets/openssl_util.h"

#include <gtest/gtest.h>
#include <openssl/decoder.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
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

// Processor seconds of the fastest of five rounds of `round`, so that a busy machine slows
// the measure as little as possible.
double FastestRound(const std::function<void()>& round) {
  double fastest = 1e9;
  for (int i = 0; i < 5; ++i) {
    const std::clock_t start = std::clock();
    round();
    fastest = std::min(fastest, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return fastest;
}

// The fuzz target parses keys on every input. Setting up OpenSSL's decoder walks every decoder
// of every provider and costs far more than decoding a key; paid per parse, it left the target
// a few dozen inputs a second. Measured against that setup in the same build (so the
// sanitizers' and the machine's speed cancel out), a good and a bad parse together must cost
// less than one setup.
TEST(OpenSslUtilTest, ParsingAKeyCostsLessThanSettingUpADecoder) {
  const std::string der = SeedKeyDer();
  constexpr int kRounds = 200;
  const double parses = FastestRound([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(ParsePkcs1PrivateKey(der).ok());
      ASSERT_FALSE(ParsePkcs1PrivateKey(der.substr(0, 40)).ok());
    }
  });
  const double setups = FastestRound([&] {
    for (int i = 0; i < kRounds; ++i) {
      EVP_PKEY* key = nullptr;
      OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                                OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
      ASSERT_NE(decoder, nullptr);
      OSSL_DECODER_CTX_free(decoder);
    }
  });
  EXPECT_LT(parses, setups) << "processor seconds for " << kRounds << " pairs of parses against " << kRounds
                            << " decoder setups";
}

}  // namespace
}  // namespace tyvo::secrets
