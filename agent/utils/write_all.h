// Small file-descriptor helpers shared by the copy and unzip utilities.
#pragma once

#include <cstddef>
#include <string>

#include "libs/base/error.h"

namespace tyvo::utils {

// "<op> <path>: <strerror(err)>", the form of every file error here.
Error SystemError(const char* op, const std::string& path, int err);

// Writes all `size` bytes, retrying short writes and interruptions.
Error WriteAll(int fd, const char* data, std::size_t size, const std::string& path);

}  // namespace tyvo::utils
