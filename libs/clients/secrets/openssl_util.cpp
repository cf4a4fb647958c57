/*
 * Thin OpenSSL 3 wrappers that turn library objects into std::string or shared_ptr owners and turn
 * library failures into Error values. Decoding and encoding go through memory BIOs or OpenSSL's
 * encoder and decoder contexts, and each buffer OpenSSL hands back is copied into a std::string
 * and freed at once. OpenSslError drains the thread's error queue into the message, so a failure
 * reports its own reasons.
 */
#include "libs/clients/secrets/openssl_util.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <utility>

namespace tyvo::secrets {

namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio MemoryBio() { return Bio(BIO_new(BIO_s_mem()), BIO_free); }

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before the BIO is
// freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The deleter is EVP_PKEY_free, so the last shared_ptr to drop releases the OpenSSL key.
Key OwnKey(EVP_PKEY* key) { return Key(key, EVP_PKEY_free); }

}  // namespace

Error OpenSslError(std::string_view what) {
  std::string message(what);
  while (unsigned long code = ERR_get_error()) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    // The first reason follows ": " and later ones follow "; "; the first case is known because
    // message still has what's length. With two queued codes, "x" becomes "x: r1; r2".
    message += message.size() == what.size() ? ": " : "; ";
    message += reason;
  }
  return Error(message);
}

Result<Key> GenerateRsaKey(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (key == nullptr) return OpenSslError("unable to generate an RSA key");
  return OwnKey(key);
}

std::optional<PemBlock> DecodeFirstPemBlock(std::string_view text) {
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  // On a miss (no block, or a block cut off) the queue is cleared, so a later OpenSslError does
  // not report this expected failure.
  if (bio == nullptr || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  PemBlock block{name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(length))};
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return block;
}

std::string EncodePemBlock(std::string_view type, std::string_view bytes) {
  Bio bio = MemoryBio();
  std::string name(type);
  // An empty header string writes the block with no header fields.
  PEM_write_bio(bio.get(), name.c_str(), "", reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<long>(bytes.size()));
  return BioText(bio.get());
}

namespace {

// Setting up a decoder walks every decoder of every provider and costs far more than the
// decoding itself, so each thread sets one up once and reuses it; it writes its result into
// `decoded`.
struct Pkcs1Decoder {
  Pkcs1Decoder()
      : context(OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_KEYPAIR,
                                              nullptr, nullptr),
                OSSL_DECODER_CTX_free) {}
  EVP_PKEY* decoded = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> context;
};

}  // namespace

Result<Key> ParsePkcs1PrivateKey(std::string_view der) {
  // thread_local: each thread builds its decoder on first use, so concurrent parses never share a
  // context.
  thread_local Pkcs1Decoder decoder;
  // Cleared before each parse, so a failed parse cannot pick up a key left by an earlier call.
  decoder.decoded = nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t left = der.size();
  const bool decoded = decoder.context != nullptr && OSSL_DECODER_from_data(decoder.context.get(), &data, &left) == 1;
  // The key is taken out of the shared slot even when decoding failed, so a partial key is freed
  // and the slot is empty for the next call.
  Key owned = OwnKey(std::exchange(decoder.decoded, nullptr));
  if (!decoded || owned == nullptr) return OpenSslError("unable to parse PKCS#1 RSA private key");
  // OSSL_DECODER_from_data advances data and lowers left, so bytes remaining after a whole key
  // mean trailing data, which is refused.
  if (left != 0) return Error("unable to parse PKCS#1 RSA private key: trailing data");
  return owned;
}

Result<std::string> MarshalPkcs1PrivateKey(EVP_PKEY* key) {
  // Type-specific DER for an RSA key pair is the PKCS#1 RSAPrivateKey structure that
  // ParsePkcs1PrivateKey reads back.
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "DER", "type-specific", nullptr),
      OSSL_ENCODER_CTX_free);
  unsigned char* data = nullptr;
  std::size_t length = 0;
  if (encoder == nullptr || OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1) {
    return OpenSslError("unable to encode RSA private key");
  }
  std::string der(reinterpret_cast<char*>(data), length);
  OPENSSL_free(data);
  return der;
}

Result<std::string> PublicKeyPem(EVP_PKEY* key) {
  Bio bio = MemoryBio();
  if (PEM_write_bio_PUBKEY(bio.get(), key) != 1) return OpenSslError("unable to encode public key");
  return BioText(bio.get());
}

Result<Certificate> ParseCertificate(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
  if (certificate == nullptr) return OpenSslError("unable to parse X.509 certificate");
  return Certificate(certificate, X509_free);
}

Result<std::string> MarshalCertificate(X509* certificate) {
  unsigned char* data = nullptr;
  // With data null, i2d_X509 allocates the output buffer, which is freed after copying.
  int length = i2d_X509(certificate, &data);
  if (length <= 0) return OpenSslError("unable to encode X.509 certificate");
  std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(data);
  return der;
}

std::string HexDigest(const EVP_MD* md, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
  std::string out;
  // Each byte gives two digits, high nibble first: 0x3c becomes "3c", so SHA-1's 20 bytes give 40
  // characters.
  for (unsigned int n = 0; n < length; ++n) {
    out += kHex[digest[n] >> 4];
    out += kHex[digest[n] & 0x0F];
  }
  return out;
}

}  // namespace tyvo::secrets
