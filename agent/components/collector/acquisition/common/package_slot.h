// The firmware package flagged on an endpoint, safe to set and read from several tasks.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "agent/components/collector/acquisition/update/update_package.h"

namespace tyvo::acquisition {

class PackageSlot {
 public:
  explicit PackageSlot(std::optional<update::UpdatePackage> initial = std::nullopt) : package_(std::move(initial)) {}

  std::optional<update::UpdatePackage> Get() const {
    std::lock_guard lock(mu_);
    return package_;
  }
  void Set(update::UpdatePackage package) {
    std::lock_guard lock(mu_);
    package_ = std::move(package);
  }

 private:
  mutable std::mutex mu_;
  std::optional<update::UpdatePackage> package_;
};

}  // namespace tyvo::acquisition
