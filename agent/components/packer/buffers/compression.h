// The two byte operations every sample upload applies to a sample's data: gzip it, and name
// the gzipped bytes by their MD5 so the cloud can check what arrived.
#pragma once

#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::session_package {

// One complete gzip member of `data` at the default compression level, with an empty header
// (no file name, no comment, modification time 0). A stream the compressor could not finish
// (no trailer) is an error, never a short result.
Result<std::string> GzippedBytes(std::string_view data);

// The MD5 digest of `data` as 32 lower-case hexadecimal digits.
std::string Checksum(std::string_view data);

}  // namespace tyvo::session_package
