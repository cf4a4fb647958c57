#include "agent/components/packer/buffers/compression.h"

#include <zlib.h>

#include <limits>

#include "libs/base/text.h"
#include "libs/clients/secrets/openssl_util.h"

namespace tyvo::session_package {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // the largest window, wrapped as gzip
constexpr int kDefaultMemLevel = 8;
constexpr int kOsUnknown = 255;

Error ZlibError(std::string_view what, int code, const z_stream& stream) {
  return Error(Format("gzip: %s: %s", what, stream.msg != nullptr ? stream.msg : zError(code)));
}

}  // namespace

Result<std::string> GzippedBytes(std::string_view data) {
  if (data.size() > std::numeric_limits<uInt>::max()) return Error("gzip: input too large");
  z_stream stream{};
  int code =
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kDefaultMemLevel, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) return ZlibError("init", code, stream);
  // An explicit header keeps the bytes the same on every machine: no name, no time, no OS.
  gz_header header{};
  header.os = kOsUnknown;
  code = deflateSetHeader(&stream, &header);
  if (code != Z_OK) {
    deflateEnd(&stream);
    return ZlibError("header", code, stream);
  }

  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  code = deflate(&stream, Z_FINISH);
  // Only Z_STREAM_END means the trailer (CRC-32 and length) was written.
  if (code != Z_STREAM_END) {
    Error error = ZlibError("compress", code == Z_OK ? Z_BUF_ERROR : code, stream);
    deflateEnd(&stream);
    return error;
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Checksum(std::string_view data) { return secrets::HexDigest(EVP_md5(), data); }

}  // namespace tyvo::session_package
