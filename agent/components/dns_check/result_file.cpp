/*
 * Replaces a file in one step. Content goes to a unique temporary file in the same directory,
 * which is given the requested mode, written fully, closed, and renamed over the target. Any
 * failure after creation removes the temporary.
 */
#include "agent/components/dns_check/result_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agent/utils/write_all.h"
#include "libs/base/unique_fd.h"

namespace tyvo::dns_check {

namespace {

Error Failed(const char* op, const std::string& path, int kind) {
  // errno is read here, so this must be called directly after the failing call, before anything
  // else can change it.
  return Error(utils::SystemError(op, path, errno).message(), kind);
}

}  // namespace

Error ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(mkstemp(temporary.data()));
  if (!fd.valid()) return Failed("open", path, kReplaceOpenFailed);
  Error error;
  // mkstemp creates the file with mode 0600, so the requested mode has to be set explicitly.
  if (fchmod(fd.get(), mode) != 0) {
    error = Failed("chmod", temporary, kReplaceWriteFailed);
  } else if (Error written = utils::WriteAll(fd.get(), content.data(), content.size(), temporary); !written.ok()) {
    error = Error(written.message(), kReplaceWriteFailed);
  } else if (::close(fd.release()) != 0) {
    error = Failed("close", temporary, kReplaceWriteFailed);
  } else if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = Failed("rename", path, kReplaceWriteFailed);
  }
  if (!error.ok()) ::unlink(temporary.c_str());
  return error;
}

}  // namespace tyvo::dns_check
