// Feeds arbitrary file contents to the key folder's parsers: the PEM reader, the PKCS#1 key
// parser and the certificate parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/err.h>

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
  // The thread's error ring keeps its position and its message buffers from one input to the
  // next, so an input's allocations would depend on the inputs before it; libFuzzer then sees
  // more allocations than frees and runs a full leak scan after most inputs. Resetting the
  // ring makes every input start alike.
  ERR_clear_error();
  return 0;
}
