// Feeds arbitrary file contents to the key folder's parsers: the PEM reader, the PKCS#1 key
// parser and the certificate parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/clients/secrets/openssl_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tyvo::secrets;
  if (std::optional<PemBlock> block = DecodeFirstPemBlock(text)) {
    (void)ParsePkcs1PrivateKey(block->bytes);
    (void)ParseCertificate(block->bytes);
  }
  (void)ParsePkcs1PrivateKey(text);
  (void)ParseCertificate(text);
  return 0;
}
