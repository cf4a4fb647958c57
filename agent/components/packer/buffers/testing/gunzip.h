// Tests read gzip members back with zlib's own inflater, which checks the trailer.
#pragma once

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace tyvo::session_package::testing {

// The decompressed bytes of one complete gzip member; none when it is damaged or cut short.
inline std::optional<std::string> Gunzip(std::string_view member) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char chunk[16384];
  int code = Z_OK;
  while (code == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    code = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  const bool complete = code == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return out;
}

}  // namespace tyvo::session_package::testing
