// The publishing half of Client: Publish, the queue and the publishing tick.
//
// Delivery is at least once: the tick takes the newest record without removing it and
// removes exactly that record after its PUBACK. A publish that fails or is not acknowledged
// in time leaves the record where it was, still the newest unless one came meanwhile.
#include "libs/base/error_kinds.h"
#include "libs/clients/mqtt/client.h"

namespace tyvo::mqtt {

using Clock = std::chrono::steady_clock;

// After an error of the kind kUnpublishableKind (libs/base/error_kinds.h) a queued record can
// never be published.

Error Client::Publish(PublishMessage message) {
  message.NewFlowTag = true;
  if (message.Persist) return enqueueMessage(message);
  if (IsConnectionOpen()) {
    Error error = publishToMqtt(std::move(message));
    if (!error.ok()) Log_.Error("Failed publishing non persisted message with [error=%s]", error);
    return error;
  }
  Log_.Info("Mqtt client is not connected, skipping non persisted message publishing");
  return Error();
}

Error Client::enqueueMessage(const PublishMessage& message) {
  if (!Storage_) return Error("mqtt client has no publish queue");
  const std::string record = EncodeQueueEntry(message);
  if (Error error = Storage_->Enqueue(record); !error.ok()) return error;
  Log_.Info("Inserted event to publish queue. msg size: %d bytes", record.size());
  return Error();
}

Error Client::publishToMqtt(PublishMessage message) {
  std::string topic = std::move(message.Topic);
  if (!message.NewFlowTag) {
    auto migrated = MigrateOldFlowTopic(topic);
    if (!migrated.ok()) return Error(migrated.error().message(), kUnpublishableKind);
    topic = std::move(*migrated);
  }
  if (!message.NoBaseTopic) {
    const std::string base = clientOptions_->GetBasePublishTopic();
    topic = topic.empty() ? base : clientOptions_->ParseTopic(base, topic);
  }
  Log_.Info("publishing to mqtt...");
  const auto started = Clock::now();
  auto client = platform();
  TokenPtr token =
      client ? client->Publish(topic, 1, false, std::move(message.Data)) : Token::Done(Error("mqtt client is closed"));
  const bool completed = token->WaitTimeout(timings_.publish_wait);
  Log_.Info("done publishing command, [duration=%v] [completed=%v]", Clock::now() - started, completed);
  if (!completed) return Error(Format("no acknowledgement within %v", timings_.publish_wait));
  if (Error error = token->error(); !error.ok()) return error;
  if (onPublishSuccessCB_) {
    successCallbacks_.Post([callback = onPublishSuccessCB_, topic] { callback(topic); });
  }
  return Error();
}

void Client::onPublishDaemonTick() {
  if (!IsConnectionOpen() || !Storage_) return;
  std::uint64_t writes = 0;
  {
    std::lock_guard lock(mu_);
    writes = queueWrites_;
  }
  auto record = Storage_->PeekLastWithId();
  if (!record.ok()) {
    Log_.Error("failed getting data from queue with [error=%s]", record.error());
    return;
  }
  if (!*record) {
    std::lock_guard lock(mu_);
    queueIdle_ = queueWatch_ != nullptr && queueWrites_ == writes;
    return;
  }
  const std::uint64_t id = (*record)->id;
  bool remove = true;
  if (auto message = DecodeQueueEntry((*record)->value); !message.ok()) {
    Log_.Warning("Failed unmarshal data from queue with [error=%s]", message.error());
  } else if (Error error = publishToMqtt(std::move(*message)); !error.ok()) {
    Log_.Error("failed publishing message with error %s", error);
    // Only a record that can never go out is dropped; it must not hold back older ones.
    remove = error.kind() == kUnpublishableKind;
  }
  if (!remove) return;
  if (Error error = Storage_->RemoveById(id); !error.ok())
    Log_.Error("failed removing message from queue with error %s", error);
}

}  // namespace tyvo::mqtt
