#include "agent/components/scanner/scan_util.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace tyvo::scanner {

LeScanUtil::LeScanUtil(scanner_util::ScanOptions options)
    : options_(std::move(options)), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  options_.stop_fd = stop_.get();
}

Result<std::vector<scanner_util::TyvoDevice>> LeScanUtil::Scan(std::uint16_t adapter_index) {
  return scanner_util::Scan(adapter_index, options_);
}

void LeScanUtil::Stop() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stop_.get(), &one, sizeof one);
}

}  // namespace tyvo::scanner
