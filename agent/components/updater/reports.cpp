// Update reports: each outcome is stored first and then sent by the one report sender, which
// removes from storage only what the OTA service took.
#include "agent/components/updater/updater.h"
#include "agent/pubsub/messages.h"

namespace tyvo::updater {

void Updater::Report(const ota::UpdateEvent& event) {
  if (!book_->Keep(event).ok()) {
    // Not stored: the sender keeps trying it from memory while the agent runs.
    std::lock_guard lock(unsaved_mu_);
    unsaved_.push_back(event);
  }
  send_.Notify();
}

void Updater::HandleBusMessage(const pubsub::MessagePtr& message) {
  if (message->Type() != pubsub::message_type::kEndpointUpdated) return;
  const auto& updated = static_cast<const pubsub::EndpointUpdatedMessage&>(*message);
  Report({updated.DeviceId, updated.DeviceType, updated.PreviousVersion, updated.TargetVersion, updated.Success,
          updated.UpdatedAt});
}

void Updater::ReportSender() {
  while (send_.WaitFor(options_.report_send_period) != Wakeup::Why::kStopped) SendStoredReports();
}

void Updater::SendStoredReports() {
  auto send = [this](const ota::UpdateEvent& event) {
    log_.Info("tracking update event for ep %s", event.DeviceId);
    Error err = updateClient_.TrackUpdate(event);
    if (!err.ok()) log_.Error("error sending update event: %s", err);
    return err.ok();
  };

  std::vector<ota::UpdateEvent> unsaved;
  {
    std::lock_guard lock(unsaved_mu_);
    unsaved.swap(unsaved_);
  }
  for (const ota::UpdateEvent& event : unsaved) {
    if (send_.stopped() || !send(event)) {
      std::lock_guard lock(unsaved_mu_);
      unsaved_.push_back(event);
    }
  }

  std::vector<std::string> devices;
  for (const auto& endpoint : AllEndpoints()) devices.push_back(endpoint->ID());
  devices.push_back(node_.id());
  for (const std::string& device : devices) {
    std::vector<ota::UpdateEvent> delivered;
    for (const ota::UpdateEvent& event : book_->Stored(device)) {
      if (send_.stopped()) break;
      if (send(event)) delivered.push_back(event);
    }
    book_->Forget(device, delivered);
  }
}

}  // namespace tyvo::updater
