// What the firmware update run remembers between consumptions: how often each endpoint refused
// the package flagged on it. A package refused kMaxFirmwareRefusals times is unflagged, so an
// endpoint that will not take an image is not sent it again at every consumption.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "agent/components/collector/acquisition/update/update_package.h"

namespace tyvo::collector {

inline constexpr int kMaxFirmwareRefusals = 3;

class FirmwareRefusals {
 public:
  // The package last refused by one endpoint and how often in a row.
  struct Refusal {
    acquisition::update::UpdatePackage package;
    int times = 0;
  };

  // Counts one refusal of `package` by the endpoint; gives the refusals of that package so far.
  int Count(const std::string& endpoint_id, const acquisition::update::UpdatePackage& package) {
    std::lock_guard lock(mu_);
    Refusal& refusal = refusals_[endpoint_id];
    if (!(refusal.package == package)) {
      refusal.package = package;
      refusal.times = 0;
    }
    return ++refusal.times;
  }
  void Forget(const std::string& endpoint_id) {
    std::lock_guard lock(mu_);
    refusals_.erase(endpoint_id);
  }

 private:
  std::mutex mu_;
  std::map<std::string, Refusal> refusals_;
};

}  // namespace tyvo::collector
