// ScanUtil: the scan operation the scanner uses; LeScanUtil runs it over the management socket.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/utils/tyvo-scanner/le_scan.h"
#include "libs/base/error.h"
#include "libs/base/unique_fd.h"

namespace tyvo::scanner {

class ScanUtil {
 public:
  virtual ~ScanUtil() = default;
  // One LE scan on the adapter: the endpoints heard, or the scan's error.
  virtual Result<std::vector<scanner_util::TyvoDevice>> Scan(std::uint16_t adapter_index) = 0;
  // Ends a running scan and every later one at once (shutdown).
  virtual void Stop() = 0;
};

class LeScanUtil final : public ScanUtil {
 public:
  // `options.stop_fd` is replaced by the utility's own stop signal.
  explicit LeScanUtil(scanner_util::ScanOptions options = {});

  Result<std::vector<scanner_util::TyvoDevice>> Scan(std::uint16_t adapter_index) override;
  void Stop() override;

 private:
  scanner_util::ScanOptions options_;
  UniqueFd stop_;  // an eventfd, readable once stopped
};

}  // namespace tyvo::scanner
