// Update reports waiting for the OTA service, kept in the storage bucket "updateEvents" under
// the device they are about (the node id or an endpoint's ID) as a JSON array, oldest first.
// One lock covers each read-change-write, so reports stored by several tasks are never lost.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/ota/update_event.h"
#include "libs/storage/storage.h"

namespace tyvo::updater {

inline constexpr char kUpdateEventsBucket[] = "updateEvents";

class ReportBook {
 public:
  ReportBook(std::shared_ptr<storage::Storage> storage, logging::Logger log);

  // Stores the report unless an equal one is stored already. Logs and returns any failure.
  Error Keep(const ota::UpdateEvent& event);
  // The reports stored for `device`; empty when there are none or they cannot be read (logged).
  std::vector<ota::UpdateEvent> Stored(const std::string& device);
  // Removes one stored copy of each delivered report, leaving any stored meanwhile.
  void Forget(const std::string& device, const std::vector<ota::UpdateEvent>& delivered);

 private:
  Result<std::vector<ota::UpdateEvent>> ReadLocked(const std::string& device);
  Error WriteLocked(const std::string& device, const std::vector<ota::UpdateEvent>& events);

  std::shared_ptr<storage::Storage> storage_;
  logging::Logger log_;
  std::mutex mu_;
};

}  // namespace tyvo::updater
