/*
 * Stores update reports per device as a JSON array in one storage bucket. Every public call takes
 * mu_ before running ReadLocked and, when it changes the list, WriteLocked, so read-change-write
 * sequences on one ReportBook never interleave. Keep adds a report unless an equal one is already
 * stored, Stored returns the list, and Forget removes delivered reports. The Locked helpers are
 * the only code that touches storage, and they expect mu_ to be held.
 */
#include "agent/components/updater/report_book.h"

#include <algorithm>

#include "libs/json_fields/parse.h"
#include "libs/json_fields/write.h"

namespace tyvo::updater {

ReportBook::ReportBook(std::shared_ptr<storage::Storage> storage, logging::Logger log)
    : storage_(std::move(storage)), log_(std::move(log)) {}

Result<std::vector<ota::UpdateEvent>> ReportBook::ReadLocked(const std::string& device) {
  Result<std::string> stored = storage_->Get(kUpdateEventsBucket, device);
  if (!stored.ok()) {
    // A device with nothing stored reads as an empty list, and so does a stored JSON null.
    if (storage::IsNotFound(stored.error())) return std::vector<ota::UpdateEvent>{};
    return stored.error();
  }
  Result<nlohmann::json> parsed = json::Parse(*stored);
  if (!parsed.ok()) return Error(Format("stored update events are not JSON: %s", parsed.error()));
  const nlohmann::json& json = *parsed;
  if (json.is_null()) return std::vector<ota::UpdateEvent>{};
  if (!json.is_array()) return Error("stored update events are not a JSON array");
  std::vector<ota::UpdateEvent> events;
  for (const nlohmann::json& item : json) {
    Result<ota::UpdateEvent> event = ota::UpdateEventFromJson(item);
    // A single item that fails to decode fails the whole read, so Keep writes nothing and Forget
    // leaves the stored list as it is.
    if (!event.ok()) return event.error();
    events.push_back(std::move(*event));
  }
  return events;
}

Error ReportBook::WriteLocked(const std::string& device, const std::vector<ota::UpdateEvent>& events) {
  // ordered_json keeps each report's keys in the order ToJson writes them.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ota::UpdateEvent& event : events) list.push_back(ota::ToJson(event));
  Result<std::string> text = json::StrictText(list);
  if (!text.ok()) {
    log_.Error("can't marshal json: %s", text.error());
    return text.error();
  }
  if (Error err = storage_->Put(kUpdateEventsBucket, device, *text); !err.ok()) {
    log_.Error("can't write to storage: %s", err);
    return err;
  }
  return Error();
}

Error ReportBook::Keep(const ota::UpdateEvent& event) {
  std::lock_guard lock(mu_);
  Result<std::vector<ota::UpdateEvent>> events = ReadLocked(event.DeviceId);
  if (!events.ok()) {
    log_.Error("can't read the storage: %s", events.error());
    return events.error();
  }
  // Equality is UpdateEvent's operator==, so a report that is kept again is not stored twice.
  if (std::find(events->begin(), events->end(), event) != events->end()) return Error();
  events->push_back(event);
  return WriteLocked(event.DeviceId, *events);
}

std::vector<ota::UpdateEvent> ReportBook::Stored(const std::string& device) {
  std::lock_guard lock(mu_);
  Result<std::vector<ota::UpdateEvent>> events = ReadLocked(device);
  if (!events.ok()) {
    log_.Error("can't read the storage: %s", events.error());
    return {};
  }
  return std::move(*events);
}

void ReportBook::Forget(const std::string& device, const std::vector<ota::UpdateEvent>& delivered) {
  // When nothing was delivered, this returns before taking the lock and without touching storage.
  if (delivered.empty()) return;
  std::lock_guard lock(mu_);
  Result<std::vector<ota::UpdateEvent>> events = ReadLocked(device);
  if (!events.ok()) {
    log_.Error("can't read the storage: %s", events.error());
    return;
  }
  for (const ota::UpdateEvent& sent : delivered) {
    // Each delivered report erases only the first equal report stored, so two equal delivered
    // reports erase two copies. The list is reread under the lock, so reports that Keep added
    // after Stored was read stay.
    if (auto it = std::find(events->begin(), events->end(), sent); it != events->end()) events->erase(it);
  }
  (void)WriteLocked(device, *events);
}

}  // namespace tyvo::updater
